// Conversions of guest buffers for surface loads.
#include "velmor-vulkan/src/renderer/surface_pixels.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Turns guest colour and depth buffers, linear or tiled, into tightly packed host rows for upload.
// Both converters walk guest pixels in memory order, find each one through guest_pixel_index,
// fetch it with zero padding, decode it and store it in the vertically flipped row. Colour stays
// at guest size, while depth can be enlarged on the way and is split into a word plane and a
// stencil plane. Output sizes are checked before the first write, since the row pointers are not
// checked afterwards.
constexpr double DEPTH_MAX = 16777215.0;

// The pixel's bytes, zeros past the end of the buffer (a tiled width that is not a multiple of
// 8 reaches into the next strip).
std::array<std::uint8_t, 4> pixel_at(base::Bytes guest, std::uint64_t index, std::uint32_t bpp) {
  std::array<std::uint8_t, 4> p{};
  const std::uint64_t at = index * bpp;
  // A pixel that straddles the end keeps the bytes it has: with one byte left of four, the other
  // three stay zero.
  if (at < guest.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bpp, guest.size() - at));
    std::memcpy(p.data(), guest.data() + at, n);
  }
  return p;
}

// Writes the low byte first on any host, so for colour the decoded value's lowest byte is red.
void put_word(std::uint8_t* to, std::uint32_t w) {
  to[0] = static_cast<std::uint8_t>(w);
  to[1] = static_cast<std::uint8_t>(w >> 8);
  to[2] = static_cast<std::uint8_t>(w >> 16);
  to[3] = static_cast<std::uint8_t>(w >> 24);
}

}  // namespace

std::uint64_t guest_pixel_index(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                std::uint32_t height, bool tiled) {
  if (!tiled) return std::uint64_t{y} * width + x;
  // The tiled index counts window rows from the bottom.
  return gpu::raster::tiled_pixel_index(x, height - 1 - y, width, height);
}

void color_pixels(base::Bytes guest, gpu::ColorFormat format, std::uint32_t width,
                  std::uint32_t height, bool tiled, std::span<std::uint8_t> out) {
  const auto bpp = static_cast<std::uint32_t>(bytes_per_pixel(format));
  base::check(out.size() == std::uint64_t{width} * height * 4, "a colour upload of another size");
  for (std::uint32_t y = 0; y < height; ++y) {
    // In a buffer 5 rows high, guest row 0 goes to host row 4.
    std::uint8_t* row = out.data() + std::uint64_t{height - 1 - y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto p = pixel_at(guest, guest_pixel_index(x, y, width, height, tiled), bpp);
      put_word(row + std::uint64_t{x} * 4, gpu::decode_color(format, p));
    }
  }
}

DepthStencil depth_stencil_of(base::Bytes pixel) {
  switch (pixel.size()) {
    case 2: {
      // 64 bits, because the product below reaches about 2^40.
      const std::uint64_t v = pixel[0] | (std::uint64_t{pixel[1]} << 8);
      // Rescales with rounding, so both ends are exact: 0 stays 0, 0xFFFF becomes 0xFFFFFF, and 1
      // becomes 256.
      return {static_cast<std::uint32_t>((v * 0xFFFFFF + 0x7FFF) / 0xFFFF), 0};
    }
    case 3:
      return {pixel[0] | (std::uint32_t{pixel[1]} << 8) | (std::uint32_t{pixel[2]} << 16), 0};
    case 4:
      return {pixel[0] | (std::uint32_t{pixel[1]} << 8) | (std::uint32_t{pixel[2]} << 16),
              pixel[3]};
    default:
      base::check(false, "a depth pixel of 2, 3 or 4 bytes");
      return {};
  }
}

std::uint32_t depth_word(std::uint32_t depth24, bool float_depth) {
  if (!float_depth) return depth24;
  // Dividing in double leaves a single rounding, to float, and the largest depth gives exactly
  // 1.0.
  const auto f = static_cast<float>(static_cast<double>(depth24) / DEPTH_MAX);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

void depth_planes(base::Bytes guest, std::uint32_t bytes_per_pixel, std::uint32_t width,
                  std::uint32_t height, std::uint32_t scale, bool float_depth,
                  std::span<std::uint8_t> out) {
  const std::uint64_t host_width = std::uint64_t{width} * scale;
  const std::uint64_t n = host_width * height * scale;
  base::check(out.size() == 5 * n, "a depth upload of another size");
  std::uint8_t* depth = out.data();
  std::uint8_t* stencil = out.data() + 4 * n;
  for (std::uint32_t y = 0; y < height; ++y) {
    // With height 16 and scale 4, guest row 0 fills host rows 60 to 63, starting here at 60.
    const std::uint64_t first_host_row = std::uint64_t{height - 1 - y} * scale;
    std::uint8_t* d_row = depth + first_host_row * host_width * 4;
    std::uint8_t* s_row = stencil + first_host_row * host_width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto p = pixel_at(guest, guest_pixel_index(x, y, width, height, true), bytes_per_pixel);
      // pixel_at returns four bytes whatever the format; the span is cut to the real size because
      // depth_stencil_of picks the layout by length.
      const DepthStencil v = depth_stencil_of(base::Bytes(p.data(), bytes_per_pixel));
      const std::uint32_t word = depth_word(v.depth, float_depth);
      for (std::uint32_t i = 0; i < scale; ++i) {
        const std::uint64_t hx = std::uint64_t{x} * scale + i;
        put_word(d_row + hx * 4, word);
        s_row[hx] = v.stencil;
      }
    }
    // The other host rows of this guest row repeat the first.
    for (std::uint32_t r = 1; r < scale; ++r) {
      // Runs after the whole first row is filled; r starts at 1, so source and target never
      // overlap.
      std::memcpy(d_row + r * host_width * 4, d_row, host_width * 4);
      std::memcpy(s_row + r * host_width, s_row, host_width);
    }
  }
}

}  // namespace velmor::vulkan::renderer
