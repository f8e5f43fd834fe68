// The software rasteriser's cache of decoded textures: shared texel arrays with their mip
// levels, revalidated against the guest bytes on every use, refreshed tile by tile when a title
// rewrites part of a texture, and bounded by a texel budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmor-gpu/src/pack/replacement.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"
#include "velmor-gpu/src/raster/enhanced_textures.hpp"

namespace velmor::gpu::raster {

inline constexpr std::uint32_t KEY_PORTRAIT = 1;
inline constexpr std::uint32_t KEY_ENHANCE = 2;
inline constexpr std::uint64_t DECODED_TEXEL_BUDGET = 67'108'864;

struct DecodedTextureKey {
  std::uint32_t format = 0;         // 0-13, or 14 for any register value from 14 up
  std::uint32_t raw_format = 0;     // compared only for format 14
  std::uint32_t address_flags = 0;  // address | KEY_PORTRAIT | KEY_ENHANCE
  std::uint32_t width = 0;
  std::uint32_t height_levels = 0;  // height in bits 0-15, levels below level 0 in bits 16-31

  [[nodiscard]] static DecodedTextureKey make(std::uint32_t raw_format, std::uint32_t address,
                                              bool portrait, bool enhance, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t levels);
  [[nodiscard]] std::uint32_t height() const { return height_levels & 0xFFFF; }
  [[nodiscard]] std::uint32_t address() const { return address_flags & ~3u; }
  [[nodiscard]] bool portrait() const { return (address_flags & KEY_PORTRAIT) != 0; }
  [[nodiscard]] bool enhance() const { return (address_flags & KEY_ENHANCE) != 0; }

  friend bool operator==(const DecodedTextureKey& a, const DecodedTextureKey& b) {
    return a.format == b.format && a.address_flags == b.address_flags && a.width == b.width &&
           a.height_levels == b.height_levels && (a.format != 14 || a.raw_format == b.raw_format);
  }
};

struct DecodedTextureKeyHash {
  std::size_t operator()(const DecodedTextureKey& k) const;
};

// Bytes of one level of w x h texels: a remainder of 4 bits rounds up.
[[nodiscard]] std::uint64_t texture_level_bytes(std::uint32_t format, std::uint32_t width,
                                                std::uint32_t height);

struct DecodedTexture {
  SharedTexels texels;
  std::size_t texel_count = 0;
  std::shared_ptr<const pack::ReplacementTexture> replacement;
};

class DecodedTextures {
 public:
  // The budget is the texel total past which an insert drops every entry.
  explicit DecodedTextures(std::uint64_t budget = DECODED_TEXEL_BUDGET) : budget_(budget) {}

  struct Entry {
    std::vector<std::uint8_t> bytes;
    SharedTexels texels;
    std::size_t texel_count = 0;
    std::uint64_t content_hash = 0;
    std::uint64_t stamp = 0;
    std::uint64_t ranges_seen = 0;
    std::shared_ptr<const pack::ReplacementTexture> replacement;
  };

  // The quick path: a hit only when nothing was drawn over the texture since it was validated
  // in this command list.
  [[nodiscard]] std::optional<DecodedTexture> get_unchanged(const DecodedTextureKey& key,
                                                            std::size_t length) const;
  // The full lookup over the guest bytes: level 0 followed by the mip levels the key counts.
  [[nodiscard]] DecodedTexture get(const DecodedTextureKey& key,
                                   std::span<const std::uint8_t> bytes);

  // Installs the packs (or none), releasing the old ones, and empties the cache.
  void set_texture_packs(std::shared_ptr<const pack::TexturePacks> packs);
  // Releases every cached texture, keeping the map's capacity; the packs stay.
  void clear();

  // A command list starts: entries validated before it are checked against the bytes again.
  void begin_list();
  // A colour or depth buffer drawn into during this command list.
  void note_written_range(std::uint32_t address, std::uint32_t length);

  [[nodiscard]] const std::shared_ptr<const pack::TexturePacks>& packs() const { return packs_; }
  [[nodiscard]] std::size_t entries() const { return entries_.size(); }
  [[nodiscard]] std::uint64_t texel_total() const { return texel_total_; }
  [[nodiscard]] std::uint64_t list_stamp() const { return list_stamp_; }
  [[nodiscard]] const Entry* entry(const DecodedTextureKey& key) const;

 private:
  DecodedTexture hit(Entry& entry, std::uint64_t stamp, std::uint64_t ranges);
  void refresh_tiles(const DecodedTextureKey& key, Entry& entry,
                     std::span<const std::uint8_t> bytes, std::uint64_t hash);
  std::shared_ptr<const pack::ReplacementTexture> replacement_for(
      const DecodedTextureKey& key, std::span<const std::uint8_t> level0_bytes,
      std::span<const std::uint32_t> level0_texels);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> written_ranges_;
  std::vector<std::uint8_t> hash_scratch_;
  std::unordered_map<DecodedTextureKey, Entry, DecodedTextureKeyHash> entries_;
  std::uint64_t texel_total_ = 0;
  std::uint64_t budget_;
  std::uint64_t list_stamp_ = 0;
  std::shared_ptr<const pack::TexturePacks> packs_;
};

}  // namespace velmor::gpu::raster
