// A mutable byte range of an 8x8-tiled buffer: whole strips of 8 rows, all tiles across.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::raster {

struct TileRows {
  std::span<std::uint8_t> bytes;
  std::uint32_t bytes_per_pixel = 4;
  std::uint32_t offset = 0;  // of bytes[0] within the whole buffer

  // The pixel's bytes; a pixel outside the range is a broken invariant of the caller.
  [[nodiscard]] std::span<std::uint8_t> pixel(std::uint64_t index) const {
    const std::uint64_t start = index * bytes_per_pixel;
    base::check(start >= offset && start - offset + bytes_per_pixel <= bytes.size(),
                "a pixel outside its tile rows");
    return bytes.subspan(static_cast<std::size_t>(start - offset), bytes_per_pixel);
  }
};

// The memory pixel index of window pixel (x, y) in a buffer of width w and height h: rows count
// up from the bottom, pixels lie in 8x8 tiles in Morton order.
[[nodiscard]] constexpr std::uint64_t tiled_pixel_index(std::uint32_t x, std::uint32_t y,
                                                        std::uint32_t width, std::uint32_t height) {
  const std::uint32_t row = height - 1 - y;
  const std::uint32_t morton =
      (x & 1) | (row & 1) << 1 | (x & 2) << 1 | (row & 2) << 2 | (x & 4) << 2 | (row & 4) << 3;
  return 64 * (std::uint64_t{row >> 3} * (width >> 3) + (x >> 3)) + morton;
}

}  // namespace velmor::gpu::raster
