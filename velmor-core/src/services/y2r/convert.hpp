// One YUV-to-RGB conversion with the parameters the y2r:u state holds, and its steps: reading
// a plane in transfer units, the chroma terms of a row, and placing a strip's packed pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmor-core/src/services/y2r/y2r.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services::y2r {

// The most pixels a conversion takes (1,024 x 1,024); a larger size converts nothing, since
// width and lines are guest u16s and their product would size host buffers of gigabytes.
inline constexpr std::uint64_t MAX_PIXELS = 1'048'576;

// Reads the input planes, converts and writes the destination; an invalid size is only logged.
void convert(System& system);

// Reads `count` samples of `sample_size` (1 or 2) bytes from the plane into out, after
// zeroing all of out. Transfers are max(unit, sample size) bytes, each followed by the gap;
// 16-bit samples keep their low byte (the bytes at even offsets of each transfer).
void read_plane(System& system, const YuvPlane& plane, std::size_t count, unsigned sample_size,
                std::span<std::uint8_t> out);

// The red, green and blue terms of n chroma pairs (the pixels 2i and 2i + 1 share pair i).
void chroma_terms(const Y2rCoefficients& k, std::span<const std::uint8_t> u,
                  std::span<const std::uint8_t> v, std::size_t n, std::span<std::int32_t> red,
                  std::span<std::int32_t> green, std::span<std::int32_t> blue);

// Places the packed pixels of a strip (`lines` of up to 8 lines of `width` pixels, one word
// each, the low `bytes_per_pixel` bytes used) into the strip's output bytes: lines one after
// the other, or 8 x 8 tiles of 64 pixels. In tiles, the places of the lines a short strip
// lacks are zero. Nothing is written past the end of out.
void pack_rows(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t lines,
               bool block, unsigned bytes_per_pixel, std::span<std::uint8_t> out);

// The place of column x and line y (0-7) inside a tile: their bits interleaved, x's first.
[[nodiscard]] constexpr std::uint32_t tile_index(std::uint32_t x, std::uint32_t y) {
  return (x & 1) | ((y & 1) << 1) | ((x & 2) << 1) | ((y & 2) << 2) | ((x & 4) << 2) |
         ((y & 4) << 3);
}

}  // namespace velmor::core::services::y2r
