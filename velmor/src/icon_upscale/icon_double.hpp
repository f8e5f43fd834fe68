// The edge-aware doubling pass of small pixel-art icons.
#pragma once

#include <array>
#include <cstdint>

#include "velmor/src/icon_upscale/rgba_image.hpp"

namespace velmor::icon_upscale {

// The colour distance of the doubling pass, on luma, chroma and alpha differences.
[[nodiscard]] float icon_distance(const PixelF& p, const PixelF& q);

// One of source pixel E's four outputs, from its vertical (V), horizontal (H) and diagonal (C)
// neighbours on that output's side and the two other diagonals beside V (FV) and H (FH).
[[nodiscard]] std::array<std::uint8_t, 4> blend_subpixel(const PixelF& e, const PixelF& v,
                                                         const PixelF& h, const PixelF& c,
                                                         const PixelF& fv, const PixelF& fh);

// Twice the width and height; neighbours past the edge repeat the edge pixels.
[[nodiscard]] RgbaImage double_icon(const RgbaImage& image);

}  // namespace velmor::icon_upscale
