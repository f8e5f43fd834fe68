// The pixel operations the game artwork is composed with, on RGBA8 images and a 256 x 256
// float grid; f32 arithmetic, halves rounded away from zero, channels clamped to a byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor/src/icon_upscale/rgba_image.hpp"

namespace velmor::hud_rom_assets {

using icon_upscale::RgbaImage;

inline constexpr std::size_t BLUR_SIDE = 256;

// Bilinear, each corner weighted by its alpha, so transparent colours never bleed in.
[[nodiscard]] RgbaImage resize_bilinear(const RgbaImage& image, std::uint32_t width,
                                        std::uint32_t height);

// The rectangle, cut to the image and at least 1 x 1; what lies outside the pixels is zero.
[[nodiscard]] RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                   std::uint32_t width, std::uint32_t height);

// Alpha faded linearly over `margin` pixels towards every edge (the edges themselves clear);
// a margin of 0 changes nothing.
[[nodiscard]] RgbaImage feather_edges(const RgbaImage& image, std::uint32_t margin);

// Source-over painting of the picture with its top-left corner at (x, y), its colours and
// opacity scaled by the tint 0xRRGGBBAA; what falls outside the canvas is left out.
void draw_image_over(RgbaImage& canvas, const RgbaImage& picture, std::int32_t x, std::int32_t y,
                     std::uint32_t tint);

// A 9 x 9 box blur of a 256 x 256 grid, rows then columns, indices clamped to the grid.
[[nodiscard]] std::vector<float> box_blur_256(std::span<const float> grid);

}  // namespace velmor::hud_rom_assets
