// Colour-buffer formats and the conversion of one stored pixel to and from an RGBA colour.
// A colour is four 8-bit channels; in a 32-bit word red is bits 0-7 and alpha bits 24-31.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmor::gpu {

// The 3-bit format code of the display-transfer and framebuffer registers.
enum class ColorFormat : std::uint8_t {
  Rgba8 = 0,
  Rgb8 = 1,
  Rgb565 = 2,
  Rgb5A1 = 3,
  Rgba4 = 4,
};

// The format of a 3-bit register code: codes 5, 6 and 7 are read as Rgba4.
[[nodiscard]] constexpr ColorFormat color_format_from_code(std::uint32_t code) {
  return (code & 7) > 4 ? ColorFormat::Rgba4 : static_cast<ColorFormat>(code & 7);
}

[[nodiscard]] constexpr std::size_t bytes_per_pixel(ColorFormat format) {
  switch (format) {
    case ColorFormat::Rgba8:
      return 4;
    case ColorFormat::Rgb8:
      return 3;
    default:
      return 2;
  }
}

// Widening of narrow channels by bit replication: 0 stays 0, the maximum becomes 255.
[[nodiscard]] constexpr std::uint32_t widen5(std::uint32_t v) {
  return (v << 3) | (v >> 2);
}
[[nodiscard]] constexpr std::uint32_t widen6(std::uint32_t v) {
  return (v << 2) | (v >> 4);
}
[[nodiscard]] constexpr std::uint32_t widen4(std::uint32_t v) {
  return v * 17;
}

[[nodiscard]] constexpr std::uint32_t pack_rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b,
                                                std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// The colour of the pixel at the start of `bytes` (which holds at least one pixel).
[[nodiscard]] std::uint32_t decode_color(ColorFormat format, std::span<const std::uint8_t> bytes);

// Writes the colour as one pixel into the first bytes of `bytes`; later bytes stay. Narrow
// channels keep their top bits, without rounding.
void encode_color(ColorFormat format, std::uint32_t colour, std::span<std::uint8_t> bytes);

}  // namespace velmor::gpu
