// Colour-buffer pixel layouts. 16-bit formats are one little-endian word.
#include "velmor-gpu/src/format.hpp"

#include "velmor-base/src/result.hpp"

namespace velmor::gpu {
namespace {

// Converts one stored pixel to and from a packed RGBA word. decode_color and encode_color each
// check the span's length and then switch on the format; the 16-bit formats go through word16 and
// put16, which settle the byte order in one place. The two switches mirror each other, so encoding
// a decoded pixel restores its bytes, and a layout changed in one must change in the other.
std::uint32_t word16(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8);
}

void put16(std::span<std::uint8_t> b, std::uint32_t w) {
  b[0] = static_cast<std::uint8_t>(w);
  b[1] = static_cast<std::uint8_t>(w >> 8);
}

std::uint32_t channel(std::uint32_t colour, int index) {
  return (colour >> (8 * index)) & 0xFF;
}

}  // namespace

std::uint32_t decode_color(ColorFormat format, std::span<const std::uint8_t> bytes) {
  // Span indexing has no bounds check of its own, so the length is tested before a byte is read.
  base::check(bytes.size() >= bytes_per_pixel(format), "a pixel is shorter than its format");
  switch (format) {
    case ColorFormat::Rgba8:
      return pack_rgba(bytes[3], bytes[2], bytes[1], bytes[0]);
    case ColorFormat::Rgb8:
      return pack_rgba(bytes[2], bytes[1], bytes[0], 255);
    case ColorFormat::Rgb565: {
      const auto w = word16(bytes);
      // Red needs no mask, as the word has only 16 bits. For 0x07E0 green is 63, widened to 255,
      // and red and blue are 0.
      return pack_rgba(widen5(w >> 11), widen6((w >> 5) & 0x3F), widen5(w & 0x1F), 255);
    }
    case ColorFormat::Rgb5A1: {
      const auto w = word16(bytes);
      return pack_rgba(widen5(w >> 11), widen5((w >> 6) & 0x1F), widen5((w >> 1) & 0x1F),
                       (w & 1) != 0 ? 255 : 0);
    }
    case ColorFormat::Rgba4: {
      const auto w = word16(bytes);
      return pack_rgba(widen4(w >> 12), widen4((w >> 8) & 0xF), widen4((w >> 4) & 0xF),
                       widen4(w & 0xF));
    }
  }
  return 0;
}

void encode_color(ColorFormat format, std::uint32_t colour, std::span<std::uint8_t> bytes) {
  base::check(bytes.size() >= bytes_per_pixel(format), "a pixel is shorter than its format");
  const auto r = channel(colour, 0);
  const auto g = channel(colour, 1);
  const auto b = channel(colour, 2);
  const auto a = channel(colour, 3);
  switch (format) {
    case ColorFormat::Rgba8:
      bytes[0] = static_cast<std::uint8_t>(a);
      bytes[1] = static_cast<std::uint8_t>(b);
      bytes[2] = static_cast<std::uint8_t>(g);
      bytes[3] = static_cast<std::uint8_t>(r);
      return;
    case ColorFormat::Rgb8:
      bytes[0] = static_cast<std::uint8_t>(b);
      bytes[1] = static_cast<std::uint8_t>(g);
      bytes[2] = static_cast<std::uint8_t>(r);
      return;
    case ColorFormat::Rgb565:
      // Alpha has no place here and is lost; decoding answers 255 for it.
      put16(bytes, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
      return;
    case ColorFormat::Rgb5A1:
      // Alpha keeps its top bit alone: 127 stores 0, 128 stores 1.
      put16(bytes, ((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | (a >> 7));
      return;
    case ColorFormat::Rgba4:
      put16(bytes, ((r >> 4) << 12) | ((g >> 4) << 8) | ((b >> 4) << 4) | (a >> 4));
      return;
  }
}

}  // namespace velmor::gpu
