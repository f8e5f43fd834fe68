// In Morton order the four pixels of each 2x2 block of a tile are consecutive, and so are the
// 16 pixels of each 4x4 quarter, so a source tile halves straight into one quarter of a
// destination tile without going through linear order.
#include "velmor-gpu/src/downscale.hpp"

#include <cstddef>

namespace velmor::gpu {
namespace {

constexpr std::uint64_t TILE_BYTES = 256;

// 64 source pixels into 16: each channel (p0 + p1 + p2 + p3 + 2) / 4.
void halve_tile(const std::uint8_t* src, std::uint8_t* dst) {
  for (std::size_t j = 0; j < 16; ++j) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t at = j * 16 + c;
      const unsigned sum = 2U + src[at] + src[at + 4] + src[at + 8] + src[at + 12];
      dst[j * 4 + c] = static_cast<std::uint8_t>(sum >> 2);
    }
  }
}

std::uint64_t tile_offset(std::uint64_t x, std::uint64_t y, std::uint32_t width) {
  return (x + std::uint64_t{width / 8} * y) * TILE_BYTES;
}

}  // namespace

bool downscale_tiled_rgba8(std::span<const std::uint8_t> source, std::uint32_t source_width,
                           std::span<std::uint8_t> destination, std::uint32_t destination_width,
                           std::uint32_t output_width, std::uint32_t output_height) {
  if (output_width == 0) return true;
  const std::uint64_t tiles_x = (std::uint64_t{output_width} + 7) / 8;
  const std::uint64_t tiles_y = (std::uint64_t{output_height} + 7) / 8;
  if (tiles_y == 0) return true;
  // Tile offsets grow with both tile coordinates, so the last tile of each buffer bounds all.
  const std::uint64_t last_dst = tile_offset(tiles_x - 1, tiles_y - 1, destination_width);
  const std::uint64_t last_src = tile_offset(2 * tiles_x - 1, 2 * tiles_y - 1, source_width);
  if (last_dst + TILE_BYTES > destination.size() || last_src + TILE_BYTES > source.size()) {
    return false;
  }
  for (std::uint64_t ty = 0; ty < tiles_y; ++ty) {
    for (std::uint64_t tx = 0; tx < tiles_x; ++tx) {
      std::uint8_t* dst = destination.data() + tile_offset(tx, ty, destination_width);
      for (std::uint64_t q = 0; q < 4; ++q) {
        const std::uint64_t sx = 2 * tx + (q % 2);
        const std::uint64_t sy = 2 * ty + (q / 2);
        halve_tile(source.data() + tile_offset(sx, sy, source_width), dst + q * 64);
      }
    }
  }
  return true;
}

}  // namespace velmor::gpu
