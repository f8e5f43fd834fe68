/*
 * Mirrors RGB camera frames, encodes them as RGB565 or YUV 4:2:2 and cuts a window out of two-byte
 * pixels. Both encoders get their effects from pixel_ycc, so an effect has one definition for both
 * formats. The flip works in the caller's buffer, while the encoders and the crop return new
 * vectors, and no state is kept between calls.
 */
#include "velmor-core/src/camera/frame.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmor::core::camera {
namespace {

// Rounds halves away from zero, then clamps, because converting a float outside the byte's range
// is undefined. 63.5 gives 64 and -3.2 gives 0.
std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

}  // namespace

void flip_frame(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                std::uint8_t flip) {
  if (width == 0) return;
  const std::size_t row_bytes = std::size_t{width} * 3;
  // Code 3 enters this block and the next, which together turn the frame by 180 degrees.
  if (flip == 1 || flip == 3) {
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = rgb.data() + y * row_bytes;
      // Stops at the middle, since going on would swap the pixels back. In a row of 5, pixels 0
      // and 4 and pixels 1 and 3 trade places while pixel 2 stays. Whole three-byte pixels move,
      // so the channels keep their order.
      for (std::uint32_t k = 0; k < width / 2; ++k) {
        std::swap_ranges(row + k * 3, row + k * 3 + 3, row + (width - 1 - k) * 3);
      }
    }
  }
  if (flip == 2 || flip == 3) {
    for (std::uint32_t i = 0; i < height / 2; ++i) {
      std::uint8_t* top = rgb.data() + i * row_bytes;
      std::swap_ranges(top, top + row_bytes, rgb.data() + (height - 1 - i) * row_bytes);
    }
  }
}

Ycc pixel_ycc(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t effect) {
  const auto R = static_cast<float>(r);
  const auto G = static_cast<float>(g);
  const auto B = static_cast<float>(b);
  Ycc c;
  // The weights add up to 1, so a grey pixel has its own value as luma and both chroma values at
  // the neutral 128.
  c.y = (0.299f * R + 0.587f * G) + 0.114f * B;
  c.cb = (B - c.y) * 0.564f + 128.0f;
  c.cr = (R - c.y) * 0.713f + 128.0f;
  switch (effect) {
    case 1:
      c.cb = c.cr = 128.0f;
      break;
    case 2:
    case 5:
      c.cb = 114.0f;
      c.cr = 144.0f;
      break;
    case 3:
      // The list is evaluated before the assignment, so each component is inverted from its old
      // value. Neutral chroma becomes 127, not 128.
      c = {255.0f - c.y, 255.0f - c.cb, 255.0f - c.cr};
      break;
    case 4:
      c.y = 255.0f - c.y;
      break;
    default:
      break;
  }
  return c;
}

std::vector<std::uint8_t> encode_rgb565(std::span<const std::uint8_t> rgb, std::uint8_t effect) {
  std::vector<std::uint8_t> out;
  out.reserve(rgb.size() / 3 * 2);
  // Written as p + 2 < size, the test holds for an empty frame too, and one or two leftover bytes
  // are ignored.
  for (std::size_t p = 0; p + 2 < rgb.size(); p += 3) {
    std::uint8_t r = rgb[p];
    std::uint8_t g = rgb[p + 1];
    std::uint8_t b = rgb[p + 2];
    // Without an effect the round trip through Ycc is skipped, as its rounding could shift a
    // channel. With effect 1, the pixel 200, 60, 30 has luma 98.44, so all three channels become
    // 98 and pack to 0x630C, stored as 0x0C, 0x63.
    if (effect != 0) {
      const Ycc c = pixel_ycc(r, g, b, effect);
      r = to_byte(c.y + 1.402f * (c.cr - 128.0f));
      g = to_byte(c.y - 0.344f * (c.cb - 128.0f) - 0.714f * (c.cr - 128.0f));
      b = to_byte(c.y + 1.772f * (c.cb - 128.0f));
    }
    const auto packed = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    out.push_back(static_cast<std::uint8_t>(packed));
    out.push_back(static_cast<std::uint8_t>(packed >> 8));
  }
  return out;
}

// `rgb` must hold width x height x 3 bytes, as pixels are indexed from the sizes alone.
std::vector<std::uint8_t> encode_yuv422(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                        std::uint32_t height, std::uint8_t effect) {
  const std::uint32_t pairs = (width + 1) / 2;
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{height} * pairs * 4);
  const auto ycc_of = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t p = (std::size_t{y} * width + x) * 3;
    return pixel_ycc(rgb[p], rgb[p + 1], rgb[p + 2], effect);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t k = 0; k < pairs; ++k) {
      const Ycc first = ycc_of(2 * k, y);
      // For a width of 3 the second pair asks for column 3 and gets column 2, the same pixel as
      // its first.
      const Ycc second = ycc_of(std::min(2 * k + 1, width - 1), y);
      out.push_back(to_byte(first.y));
      // Chroma is averaged as floats and rounded once, so no error from rounding each pixel adds
      // up.
      out.push_back(to_byte((first.cb + second.cb) * 0.5f));
      out.push_back(to_byte(second.y));
      out.push_back(to_byte((first.cr + second.cr) * 0.5f));
    }
  }
  return out;
}

std::vector<std::uint8_t> crop_rows(std::span<const std::uint8_t> buffer, std::size_t stride,
                                    std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                    std::uint32_t y1) {
  std::vector<std::uint8_t> out;
  // Must come before the reserve, where the unsigned differences would wrap for a reversed window.
  if (x1 <= x0 || y1 <= y0) return out;
  out.reserve(std::size_t{y1 - y0} * (x1 - x0) * 2);
  for (std::uint32_t r = y0; r < y1; ++r) {
    // Both ends are clamped, so a row wholly past the buffer adds nothing. With 24 bytes, a stride
    // of 6 and row 3, columns 0 to 4 span bytes 18 to 26 and give the 6 bytes from 18 to 23.
    const std::size_t begin = std::min(r * stride + std::size_t{x0} * 2, buffer.size());
    const std::size_t end = std::min(r * stride + std::size_t{x1} * 2, buffer.size());
    out.insert(out.end(), buffer.begin() + static_cast<std::ptrdiff_t>(begin),
               buffer.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace velmor::core::camera
