// Reading and writing back the tile strips of a draw.
#include "velmor-gpu/src/raster/tile_buffer.hpp"

#include <algorithm>
#include <span>

#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster {

void read_tile_rows(const MemoryContext& memory, std::uint32_t address,
                    std::uint32_t bytes_per_pixel, std::uint32_t width, std::uint32_t height,
                    std::uint32_t first_line, std::uint32_t end_line, TileBuffer& out) {
  out.address = address;
  out.bytes_per_pixel = bytes_per_pixel;
  out.size = std::uint64_t{width} * height * bytes_per_pixel;
  end_line = std::min(end_line, height);
  // Resetting the copy keeps an earlier draw's bytes from being written back to the new address:
  // `write_tile_rows` returns on empty bytes.
  if (first_line >= end_line || width == 0) {
    out.offset = 0;
    out.bytes.clear();
    return;
  }
  const std::uint64_t tiles = width >> 3;
  const std::uint64_t partial = (width & 7) != 0 ? 1 : 0;
  const std::uint64_t tile_bytes = 64 * std::uint64_t{bytes_per_pixel};
  const std::uint64_t first_strip = first_line / 8;
  // Rounded up so that a partly covered strip is read whole; widened first so that + 7 cannot
  // wrap.
  const std::uint64_t end_strip = (std::uint64_t{end_line} + 7) / 8;
  const std::uint64_t start = first_strip * tiles * tile_bytes;
  const std::uint64_t end = (end_strip * tiles + partial) * tile_bytes;
  out.offset = static_cast<std::uint32_t>(start);
  out.bytes.resize(static_cast<std::size_t>(end - start));
  read_guest(memory, static_cast<std::uint32_t>(address + start), out.bytes);
}

void write_tile_rows(const MemoryContext& memory, const TileBuffer& buffer) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (buffer.offset >= buffer.size || buffer.bytes.empty()) return;
  // An 8 x 12 buffer of 4-byte pixels holds 384 bytes; a copy of 256 from offset 256 writes back
  // only 128.
  const std::uint64_t length =
      std::min<std::uint64_t>(buffer.bytes.size(), buffer.size - buffer.offset);
  memory.memory.write_bytes(buffer.address + buffer.offset,
                            std::span(buffer.bytes).first(static_cast<std::size_t>(length)));
}

}  // namespace velmor::gpu::raster
