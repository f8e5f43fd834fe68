// Resizing with the separable Lanczos-3 filter.
#pragma once

#include <cstdint>

#include "velmor/src/icon_upscale/rgba_image.hpp"

namespace velmor::icon_upscale {

// The image at the new size (both at least 1), every channel alike, horizontally then
// vertically in f32; the filter widens by the factor when it shrinks, weights are normalised
// per output pixel and edges repeat.
[[nodiscard]] RgbaImage resize_lanczos3(const RgbaImage& image, std::uint32_t width,
                                        std::uint32_t height);

}  // namespace velmor::icon_upscale
