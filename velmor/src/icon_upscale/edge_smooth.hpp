// Smoothing pixels along strong edges, and the light sharpen after it.
#pragma once

#include "velmor/src/icon_upscale/rgba_image.hpp"

namespace velmor::icon_upscale {

// One pass: a pixel whose luma gradient is at least 18 moves a third of the way towards the
// side of itself whose gradient is stronger than its own and the other side's.
[[nodiscard]] RgbaImage edge_smooth_pass(const RgbaImage& image);

// Unsharp by the Laplacian on R, G and B (alpha copied): only where |lap| exceeds the
// threshold, kept within 4 of the pixel's and its four neighbours' range.
[[nodiscard]] RgbaImage sharpen_icon(const RgbaImage& image, float amount, float threshold);

}  // namespace velmor::icon_upscale
