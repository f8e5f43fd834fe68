// The 2x enhancement of a texture: premultiplied Catmull-Rom upscaling clamped to the nearest
// texels, a mip chain from 2x2 means, each level sharpened by unsharp masking.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::gpu::raster {

// Premultiplied R, G, B and plain A, in 0-255 units.
using FloatPixel = std::array<float, 4>;

// A w x h RGBA8 level 0 into the enhanced chain: 2w x 2h, then up to three halvings while the
// level before is at least 16 both ways.
[[nodiscard]] std::vector<std::uint32_t> upscale_texture(std::span<const std::uint32_t> texels,
                                                         std::uint32_t width, std::uint32_t height);

// One level of premultiplied float pixels to RGBA8 texels.
[[nodiscard]] std::vector<std::uint32_t> sharpen_to_rgba8(std::span<const FloatPixel> pixels,
                                                          std::uint32_t width, std::uint32_t height,
                                                          float amount_near, float amount_far);

}  // namespace velmor::gpu::raster
