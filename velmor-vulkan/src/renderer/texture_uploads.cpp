// Texel regions and the texture units' sampler state.
#include "velmor-vulkan/src/renderer/texture_uploads.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "velmor-vulkan/src/renderer/samplers.hpp"

namespace velmor::vulkan::renderer {

// Lays out a decoded texture's mip chain for a buffer-to-image copy, and derives the filter bits
// and LOD bias its sampler is made from. The layout walks the levels once with a running byte
// total that gives each offset, so its result is either a full chain or an error. The sampler
// functions take the texture unit's settings and override them in two cases: a surface read at the
// colour buffer's own address, and a pack picture. No state is shared, so call order does not
// matter.
HardwareResult<TexelRegions> texel_regions(std::uint64_t offset, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t extra_mips,
                                           std::uint64_t texel_count) {
  TexelRegions out;
  out.regions.reserve(extra_mips + 1);
  for (std::uint32_t level = 0; level <= extra_mips; ++level) {
    // Shifting a 32-bit value by 32 or more is undefined, so such levels count as empty and fail
    // below.
    const std::uint32_t w = level < 32 ? width >> level : 0;
    const std::uint32_t h = level < 32 ? height >> level : 0;
    // The shorter side ends the chain: 32 x 8 allows three extra levels, since 8 >> 4 is 0.
    if (w == 0 || h == 0) {
      return std::unexpected(std::string("a texture has more mip levels than its size allows"));
    }
    VkBufferImageCopy region{};
    region.bufferOffset = offset + out.bytes;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    region.imageExtent = {w, h, 1};
    out.regions.push_back(region);
    out.bytes += std::uint64_t{w} * h * 4;
  }
  if (out.bytes > texel_count * 4) {
    return std::unexpected(std::string("a texture's texels do not fill its mip levels"));
  }
  return out;
}

std::uint8_t unit_filter_bits(const gpu::raster::SampledTexture& texture) {
  return static_cast<std::uint8_t>((texture.linear ? FILTER_MAG_LINEAR : 0) |
                                   (texture.min_linear ? FILTER_MIN_LINEAR : 0) |
                                   (texture.mip_linear ? FILTER_MIP_LINEAR : 0));
}

std::uint8_t unit_filter_bits(const gpu::raster::SampledTexture& texture,
                              std::uint32_t color_address, bool self_linear) {
  const bool from_surface = texture.surface_format != gpu::raster::NO_SURFACE_FORMAT;
  if (from_surface && self_linear &&
      (texture.surface_address & 0xFFFFFF) == (color_address & 0xFFFFFF)) {
    return FILTER_MAG_LINEAR | FILTER_MIN_LINEAR;
  }
  return unit_filter_bits(texture);
}

std::int16_t unit_lod_bias(std::uint32_t levels, bool pack_picture, std::uint32_t scale,
                           std::int16_t lod_bias) {
  if (levels == 0) return 0;
  if (pack_picture) return -128;
  // A scale of 0 counts as 1, which keeps the logarithm finite. Scale 3 gives 1.585 * 256, rounded
  // to 406.
  const long scaled = std::lround(std::log2(static_cast<double>(std::max(scale, 1u))) * 256.0);
  const long bias = scaled + lod_bias;
  // Scale 16 adds 1024, so a unit bias of 32767 reaches 33791 and is held at 32767 instead of
  // wrapping.
  return static_cast<std::int16_t>(std::clamp<long>(bias, std::numeric_limits<std::int16_t>::min(),
                                                    std::numeric_limits<std::int16_t>::max()));
}

}  // namespace velmor::vulkan::renderer
