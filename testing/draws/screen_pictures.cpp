/*
 * Builds GPU commands, reads a linear three-byte screen out of VRAM into a picture, and compares
 * pictures with a message that locates the first difference.
 */
#include "testing/draws/screen_pictures.hpp"

namespace velmor::testing {

gpu::GpuCommand gpu_command(gpu::GpuCommandKind kind, std::array<std::uint32_t, 6> words) {
  gpu::GpuCommand c;
  c.kind = static_cast<std::uint32_t>(kind);
  c.words = words;
  return c;
}

// The caller must make sure that offset + 3 x width x height bytes lie within vram; nothing is
// checked here.
Picture rgb8_screen(std::span<const std::uint8_t> vram, std::uint32_t offset, std::uint32_t width,
                    std::uint32_t height) {
  Picture got(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Stored B, G, R.
      const std::uint8_t* px = vram.data() + offset + 3 * (x + width * row);
      got.at(static_cast<int>(x), static_cast<int>(row)) = 0xFF000000 | std::uint32_t{px[2]} |
                                                           std::uint32_t{px[1]} << 8 |
                                                           std::uint32_t{px[0]} << 16;
    }
  }
  return got;
}

::testing::AssertionResult screen_equals(const Picture& got, const Picture& want,
                                         const std::string& name) {
  ::testing::AssertionResult same = picture_matches(got, picture_checksum(want), name);
  // Equal checksums end the comparison, so the pixel scan runs on failures alone. It indexes both
  // pictures alike, so they must have the same size.
  if (same) return same;
  std::size_t wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    // The count is still 0 at the first mismatch, which records its index. At width 240, index 485
    // is reported as (5, 2).
    if (got.pixels[i] != want.pixels[i] && wrong++ == 0) first = i;
  }
  return ::testing::AssertionFailure()
         << same.message() << "; " << wrong << " pixels differ, the first at (" << first % got.width
         << ", " << first / got.width << "): 0x" << std::hex << got.pixels[first] << ", not 0x"
         << want.pixels[first] << std::dec << ". ";
}

}  // namespace velmor::testing
