// Host copies of the rows of an 8x8-tiled guest buffer that a software draw touches: whole
// strips of 8 lines, read from guest memory and written back into it.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"

namespace velmor::gpu::raster {

struct TileBuffer {
  std::vector<std::uint8_t> bytes;  // capacity kept from draw to draw
  std::uint32_t address = 0;        // guest address of the whole buffer
  std::uint32_t bytes_per_pixel = 4;
  std::uint32_t offset = 0;  // of bytes[0] within the whole buffer
  std::uint64_t size = 0;    // bytes of the whole buffer: width x height x bytes per pixel

  [[nodiscard]] TileRows rows() {
    return TileRows{.bytes = bytes, .bytes_per_pixel = bytes_per_pixel, .offset = offset};
  }
};

// Fills `out` with the strips that cover lines [first_line, end_line) (line 0 is the buffer's
// first row in memory) of a width x height buffer at `address`. A width that is not a multiple
// of 8 reaches one tile into the next strip, which the copy includes.
void read_tile_rows(const MemoryContext& memory, std::uint32_t address,
                    std::uint32_t bytes_per_pixel, std::uint32_t width, std::uint32_t height,
                    std::uint32_t first_line, std::uint32_t end_line, TileBuffer& out);

// Writes the copy back, never past the end of the whole buffer.
void write_tile_rows(const MemoryContext& memory, const TileBuffer& buffer);

}  // namespace velmor::gpu::raster
