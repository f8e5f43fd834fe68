// The process-wide cache of enhanced texture chains, keyed by the level-0 size and content
// hash; shared by the draws and the frame end's decode-ahead threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor::gpu::raster {

using SharedTexels = std::shared_ptr<const std::vector<std::uint32_t>>;

// The most texels the map holds; an insert past it empties the map first.
inline constexpr std::uint64_t ENHANCED_TEXEL_CAP = 67'108'864;

struct EnhancedKey {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t hash = 0;
  friend bool operator==(const EnhancedKey&, const EnhancedKey&) = default;
};

// Lookups and inserts take the map's lock; upscaling happens outside it.
[[nodiscard]] SharedTexels enhanced_texture(const EnhancedKey& key);
// Stores `texels` (replacing an equal key's array) and answers the stored array; an insert that
// would take the map past `cap` texels empties it first.
SharedTexels insert_enhanced_texture(const EnhancedKey& key, SharedTexels texels,
                                     std::uint64_t cap = ENHANCED_TEXEL_CAP);
// Texels held by the map.
[[nodiscard]] std::uint64_t enhanced_texel_total();

}  // namespace velmor::gpu::raster
