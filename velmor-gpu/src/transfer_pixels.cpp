// Display-transfer pixels: format conversion, tiling changes, flips and box downscaling.
#include "velmor-gpu/src/transfer_pixels.hpp"

#include <array>

#include "velmor-gpu/src/downscale.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu {

// Tries the tile-by-tile halving first and otherwise loops over output pixels, working back from
// each to its scale_x by scale_y block of input pixels, averaging their 8-bit lanes and encoding
// the mean. Both images are addressed through the same offset function, so either side can be
// linear or tiled. No state is kept between calls.
std::uint64_t pixel_offset(std::uint32_t x, std::uint32_t y, std::uint32_t width, bool tiled,
                           std::uint64_t bytes_per_pixel) {
  if (!tiled) return bytes_per_pixel * (x + std::uint64_t{width} * y);
  // Tiles run row by row, 64 pixels each: with width 16, pixel (10, 9) lies in tile 1 + 2 * 1 = 3,
  // at index 192 + morton_index(2, 1).
  const std::uint64_t tile = x / 8 + std::uint64_t{width / 8} * (y / 8);
  return bytes_per_pixel * (64 * tile + morton_index(x % 8, y % 8));
}

bool takes_fast_path(const DisplayTransferRequest& r) {
  return r.input_format == ColorFormat::Rgba8 && r.output_format == ColorFormat::Rgba8 &&
         r.input_tiled && r.output_tiled && !r.flip && r.scale_x == 2 && r.scale_y == 2 &&
         r.copy_width % 8 == 0 && r.input_width % 8 == 0 && r.output_width % 8 == 0 &&
         r.copy_height % 8 == 0 && r.input_width >= 2ULL * r.copy_width &&
         r.input_height >= 2ULL * r.copy_height;
}

void transfer_pixels(const DisplayTransferRequest& r, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> output, std::unordered_set<std::uint32_t>* trace) {
  const std::uint64_t ib = bytes_per_pixel(r.input_format);
  const std::uint64_t ob = bytes_per_pixel(r.output_format);
  for (std::uint32_t y = 0; y < r.copy_height; ++y) {
    // A flip changes only the output row: with output_height 240, y = 0 lands in row 239.
    const std::uint32_t row = r.flip ? r.output_height - 1 - y : y;
    for (std::uint32_t x = 0; x < r.copy_width; ++x) {
      const std::uint64_t at = pixel_offset(x, row, r.output_width, r.output_tiled, ob);
      if (at + ob > output.size()) continue;
      std::array<std::uint32_t, 4> sum{};
      std::uint32_t count = 0;
      for (std::uint32_t j = 0; j < r.scale_y; ++j) {
        for (std::uint32_t i = 0; i < r.scale_x; ++i) {
          const std::uint64_t from =
              pixel_offset(x * r.scale_x + i, y * r.scale_y + j, r.input_width, r.input_tiled, ib);
          // Samples past the input are not counted, so a block at the edge averages just those
          // present.
          if (from + ib > input.size()) continue;
          const std::uint32_t colour = decode_color(r.input_format, input.subspan(from, ib));
          for (std::size_t lane = 0; lane < 4; ++lane) sum[lane] += (colour >> (8 * lane)) & 0xFF;
          ++count;
        }
      }
      // Nothing was sampled: the output pixel keeps its bytes, and the division below never sees
      // zero.
      if (count == 0) continue;
      std::uint32_t mean = 0;
      for (std::size_t lane = 0; lane < 4; ++lane) {
        // Adding count / 2 rounds to nearest: a sum of 7 over 4 samples gives 9 / 4 = 2, not 1.
        mean |= ((sum[lane] + count / 2) / count) << (8 * lane);
      }
      // Recorded before encoding, so colours the output format would merge stay distinct.
      if (trace != nullptr) trace->insert(mean);
      encode_color(r.output_format, mean, output.subspan(at, ob));
    }
  }
}

void transfer_image(const DisplayTransferRequest& r, std::span<const std::uint8_t> input,
                    std::span<std::uint8_t> output, std::unordered_set<std::uint32_t>* trace) {
  // A false return from the halving falls through to the pixel path. The halving is not handed
  // `trace`.
  if (takes_fast_path(r) && downscale_tiled_rgba8(input, r.input_width, output, r.output_width,
                                                  r.copy_width, r.copy_height)) {
    return;
  }
  transfer_pixels(r, input, output, trace);
}

}  // namespace velmor::gpu
