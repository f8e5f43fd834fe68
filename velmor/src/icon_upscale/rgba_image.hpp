// RGBA8 images and the pixel arithmetic of the icon and artwork code: four f32 channels 0-255,
// results rounded half away from zero and clamped to a byte.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::icon_upscale {

// Rows top to bottom, bytes R, G, B, A, straight alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  [[nodiscard]] static RgbaImage blank(std::uint32_t width, std::uint32_t height) {
    return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  }
  [[nodiscard]] std::size_t at(std::uint32_t x, std::uint32_t y) const {
    return (std::size_t{y} * width + x) * 4;
  }

  bool operator==(const RgbaImage&) const = default;
};

using PixelF = std::array<float, 4>;

[[nodiscard]] inline std::uint8_t to_byte(float value) {
  const float rounded = std::round(value);
  if (!(rounded > 0.0F)) return 0;  // NaN too
  return rounded >= 255.0F ? 255 : static_cast<std::uint8_t>(rounded);
}

// The pixel at (x, y) with the coordinates clamped to the image.
[[nodiscard]] inline PixelF pixel_clamped(const RgbaImage& image, std::int64_t x, std::int64_t y) {
  const auto cx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(x, 0, image.width - 1));
  const auto cy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(y, 0, image.height - 1));
  const std::uint8_t* p = image.pixels.data() + image.at(cx, cy);
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
          static_cast<float>(p[3])};
}

inline void store_pixel(RgbaImage& image, std::uint32_t x, std::uint32_t y, const PixelF& p) {
  std::uint8_t* out = image.pixels.data() + image.at(x, y);
  for (std::size_t c = 0; c < 4; ++c) out[c] = to_byte(p[c]);
}

}  // namespace velmor::icon_upscale
