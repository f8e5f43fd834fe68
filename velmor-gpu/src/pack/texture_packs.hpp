// The loaded texture packs: every pack folder's pictures indexed by the texture hash they
// replace, the lookups of the draw paths, and the portrait variants made on demand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmor-gpu/src/pack/replacement_texture.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"

namespace velmor::gpu::pack {

class TexturePacks {
 public:
  using Pictures = std::unordered_map<std::uint64_t, std::shared_ptr<const ReplacementTexture>>;

  TexturePacks() = default;
  TexturePacks(const TexturePacks&) = delete;
  TexturePacks& operator=(const TexturePacks&) = delete;
  virtual ~TexturePacks() = default;

  [[nodiscard]] virtual std::uint64_t picture_count() const { return pictures_.size(); }

  // The packs in the folders, the first folder's pictures first; none when they hold no
  // picture.
  [[nodiscard]] static std::shared_ptr<const TexturePacks> load(
      const std::vector<std::filesystem::path>& folders);

  // The picture for a guest texture: by the set's hash kind, then by the other. `address` is
  // not used; `scratch` is reused for the upload layout.
  [[nodiscard]] std::shared_ptr<const ReplacementTexture> find(
      std::span<const std::uint8_t> bytes, std::uint32_t format, std::uint32_t address,
      std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& scratch) const;
  // The portrait variant of what `find` gives: one record per found record, kept for the
  // set's life.
  [[nodiscard]] std::shared_ptr<const ReplacementTexture> find_portrait(
      std::span<const std::uint8_t> bytes, std::uint32_t format, std::uint32_t address,
      std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& scratch) const;

  [[nodiscard]] HashKind hash_kind() const { return hash_kind_; }
  [[nodiscard]] const Pictures& pictures() const { return pictures_; }

 private:
  Pictures pictures_;
  HashKind hash_kind_ = HashKind::Bytes;
  mutable std::mutex portraits_mutex_;
  mutable Pictures portraits_;
};

}  // namespace velmor::gpu::pack
