// Guest colour and depth bytes turned into the pixels a surface's images are loaded with: rows
// bottom-up, colour as RGBA8, depth as a plane of 32-bit words followed by a plane of stencil
// bytes.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-base/src/bytes.hpp"
#include "velmor-gpu/src/format.hpp"

namespace velmor::vulkan::renderer {

// The index of guest pixel (x, y) (y counted in memory order from the buffer's first row).
[[nodiscard]] std::uint64_t guest_pixel_index(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                              std::uint32_t height, bool tiled);

// width x height x 4 bytes (R, G, B, A) into `out`, guest row y at host row height - 1 - y.
// Pixels past the end of `guest` read as zero bytes.
void color_pixels(base::Bytes guest, gpu::ColorFormat format, std::uint32_t width,
                  std::uint32_t height, bool tiled, std::span<std::uint8_t> out);

// The 24-bit depth and the stencil byte of one tiled depth pixel of 2, 3 or 4 bytes.
struct DepthStencil {
  std::uint32_t depth = 0;
  std::uint8_t stencil = 0;
};
[[nodiscard]] DepthStencil depth_stencil_of(base::Bytes pixel);

// How the depth plane stores a 24-bit value: itself (D24S8) or divided by 2^24 - 1 (D32S8).
[[nodiscard]] std::uint32_t depth_word(std::uint32_t depth24, bool float_depth);

// The planes of a tiled depth buffer scaled by `scale` (each value repeated across and down):
// n = width·scale x height·scale words, then n stencil bytes, 5·n bytes in `out`.
void depth_planes(base::Bytes guest, std::uint32_t bytes_per_pixel, std::uint32_t width,
                  std::uint32_t height, std::uint32_t scale, bool float_depth,
                  std::span<std::uint8_t> out);

}  // namespace velmor::vulkan::renderer
