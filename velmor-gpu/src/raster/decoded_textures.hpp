// The software rasteriser's cache of decoded textures and the texture packs it consults.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "velmor-gpu/src/pack/texture_packs.hpp"

namespace velmor::gpu::raster {

class DecodedTextures {
 public:
  using Texels = std::vector<std::uint32_t>;

  // Installs the packs (or none), releases the ones before and empties the cache.
  void set_texture_packs(std::shared_ptr<const pack::TexturePacks> packs) {
    packs_ = std::move(packs);
    clear();
  }

  // Releases every cached texture; the installed packs stay.
  void clear() {
    cache_.clear();
    size_ = 0;
  }

  void insert(std::uint64_t key, std::shared_ptr<const Texels> texels) {
    size_ += texels->size();
    cache_.insert_or_assign(key, std::move(texels));
  }

  [[nodiscard]] const std::shared_ptr<const pack::TexturePacks>& packs() const { return packs_; }
  [[nodiscard]] std::size_t entries() const { return cache_.size(); }
  // Texels held by the cache.
  [[nodiscard]] std::uint64_t size() const { return size_; }

 private:
  std::unordered_map<std::uint64_t, std::shared_ptr<const Texels>> cache_;
  std::uint64_t size_ = 0;
  std::shared_ptr<const pack::TexturePacks> packs_;
};

}  // namespace velmor::gpu::raster
