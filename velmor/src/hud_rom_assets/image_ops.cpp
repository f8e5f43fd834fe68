// The artwork's image operations.
#include "velmor/src/hud_rom_assets/image_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::hud_rom_assets {
namespace {

using icon_upscale::to_byte;

// Resizes, crops, fades, paints and blurs the pictures that make up the artwork. Apart from
// draw_image_over, which changes the canvas it is given, the operations leave their input alone
// and return a new result. Colours are stored unmultiplied by alpha, so resizing and painting
// weight them by opacity and divide by the total afterwards. Axis holds the two neighbouring
// source positions and the blend between them for one output row or column.
struct Axis {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  float fraction = 0.0F;
};

// Maps pixel centres onto pixel centres. From 2 to 4 pixels, index 1 gives 0.5 x 1.5 - 0.5 = 0.25,
// a quarter of the way from pixel 0 to pixel 1; index 0 gives -0.25 and is clamped to 0. `from`
// must be at least 1, or from - 1 wraps.
Axis bilinear_axis(std::uint32_t from, std::uint32_t to, std::uint32_t index) {
  float v =
      static_cast<float>(from) / static_cast<float>(to) * (static_cast<float>(index) + 0.5F) - 0.5F;
  v = std::clamp(v, 0.0F, static_cast<float>(from - 1));
  const auto first = static_cast<std::uint32_t>(std::floor(v));
  return {first, std::min(first + 1, from - 1), v - static_cast<float>(first)};
}

float bilinear_channel(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::size_t c) {
  return static_cast<float>(image.pixels[image.at(x, y) + c]);
}

}  // namespace

RgbaImage resize_bilinear(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return image;
  RgbaImage out = RgbaImage::blank(width, height);
  // Without this an empty source would reach bilinear_axis with a size of 0.
  if (image.width == 0 || image.height == 0) return out;
  for (std::uint32_t j = 0; j < height; ++j) {
    const Axis v = bilinear_axis(image.height, height, j);
    for (std::uint32_t i = 0; i < width; ++i) {
      const Axis u = bilinear_axis(image.width, width, i);
      const std::uint32_t xs[4] = {u.first, u.first, u.second, u.second};
      const std::uint32_t ys[4] = {v.first, v.second, v.first, v.second};
      // The weights follow the order of the corner pairs in xs and ys; changing one list means
      // changing all three.
      const float w[4] = {(1.0F - u.fraction) * (1.0F - v.fraction),
                          (1.0F - u.fraction) * v.fraction, u.fraction * (1.0F - v.fraction),
                          u.fraction * v.fraction};
      float q[4];
      float total = 0.0F;
      for (int k = 0; k < 4; ++k) {
        // A corner counts by its area times its alpha. With weight 0.25 on opaque blue and 0.75 on
        // clear red, the total is 0.25: the colour stays pure blue and the alpha becomes 64.
        q[k] = w[k] * (bilinear_channel(image, xs[k], ys[k], 3) / 255.0F);
        total += q[k];
      }
      std::uint8_t* dst = out.pixels.data() + out.at(i, j);
      // Almost nothing opaque lies here, and dividing by the total would blow up rounding noise.
      if (!(total > 0.0001F)) continue;  // stays (0, 0, 0, 0)
      for (std::size_t c = 0; c < 3; ++c) {
        float sum = 0.0F;
        for (int k = 0; k < 4; ++k) sum += q[k] * bilinear_channel(image, xs[k], ys[k], c);
        dst[c] = to_byte(sum / total);
      }
      dst[3] = to_byte(total * 255.0F);
    }
  }
  return out;
}

RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
  // The comparison keeps image.width - x from wrapping. On a picture 640 wide, a start of 140 with
  // 700 asked for gives 500.
  width = std::max<std::uint32_t>(x > image.width ? 0 : std::min(width, image.width - x), 1);
  height = std::max<std::uint32_t>(y > image.height ? 0 : std::min(height, image.height - y), 1);
  RgbaImage out = RgbaImage::blank(width, height);
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint64_t from = ((std::uint64_t{y} + r) * image.width + x) * 4;
    // Catches the rectangle forced to 1 x 1 outside the picture: at (700, 400) of a 640 x 360
    // image the offset is 1026800, past the 921600 bytes, so the row stays zero.
    if (from > image.pixels.size() || row_bytes > image.pixels.size() - from) continue;
    std::memcpy(out.pixels.data() + std::uint64_t{r} * row_bytes, image.pixels.data() + from,
                row_bytes);
  }
  return out;
}

RgbaImage feather_edges(const RgbaImage& image, std::uint32_t margin) {
  RgbaImage out = image;
  if (margin == 0) return out;  // 0 / 0: no fade
  const auto m = static_cast<float>(margin);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Distance to the nearer edge as a share of the margin: row 12 with a margin of 24 gives 0.5.
    const float fy = std::min(static_cast<float>(std::min(y, image.height - 1 - y)) / m, 1.0F);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const float fx = std::min(static_cast<float>(std::min(x, image.width - 1 - x)) / m, 1.0F);
      // The two fades multiply, so a pixel at half strength both ways, near a corner, keeps a
      // quarter of its alpha.
      const float c = fx * fy;
      if (c < 1.0F) {
        std::uint8_t& alpha = out.pixels[out.at(x, y) + 3];
        alpha = to_byte(c * static_cast<float>(alpha));
      }
    }
  }
  return out;
}

void draw_image_over(RgbaImage& canvas, const RgbaImage& picture, std::int32_t x, std::int32_t y,
                     std::uint32_t tint) {
  const float t_colour[3] = {static_cast<float>(tint >> 24) / 255.0F,
                             static_cast<float>((tint >> 16) & 0xFF) / 255.0F,
                             static_cast<float>((tint >> 8) & 0xFF) / 255.0F};
  const float t_alpha = static_cast<float>(tint & 0xFF) / 255.0F;
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    // 64-bit, so a position near the end of the i32 range cannot overflow before it is tested
    // against the canvas.
    const std::int64_t cy = std::int64_t{y} + row;
    if (cy < 0 || cy >= canvas.height) continue;
    for (std::uint32_t col = 0; col < picture.width; ++col) {
      const std::int64_t cx = std::int64_t{x} + col;
      if (cx < 0 || cx >= canvas.width) continue;
      const std::uint8_t* s = picture.pixels.data() + picture.at(col, row);
      std::uint8_t* c = canvas.pixels.data() +
                        canvas.at(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
      const float m = static_cast<float>(s[3]) / 255.0F * t_alpha;
      // Leaves the canvas bytes exactly as they are, where blending would put them through another
      // rounding.
      if (m <= 0.001F) continue;
      const float r = static_cast<float>(c[3]) / 255.0F;
      // Opacity of the result. The canvas colour counts by r x (1 - m), the picture's by m, and
      // dividing by t removes the opacity from the sum again. On a clear canvas r is 0 and t
      // equals m, so the tinted colour comes out undimmed.
      const float t = (1.0F - m) * r + m;
      if (t <= 0.0001F) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        c[k] = to_byte((static_cast<float>(c[k]) * r * (1.0F - m) +
                        static_cast<float>(s[k]) * t_colour[k] * m) /
                       t);
      }
      c[3] = to_byte(t * 255.0F);
    }
  }
}

std::vector<float> box_blur_256(std::span<const float> grid) {
  constexpr auto N = static_cast<std::int64_t>(BLUR_SIDE);
  std::vector<float> across(BLUR_SIDE * BLUR_SIDE, 0.0F);
  std::vector<float> out(BLUR_SIDE * BLUR_SIDE, 0.0F);
  // A grid that is too short gives all zeros instead of being read past its end.
  if (grid.size() < BLUR_SIDE * BLUR_SIDE) return out;
  const auto at = [](std::int64_t x, std::int64_t y) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, N - 1) * N +
                                    std::clamp<std::int64_t>(x, 0, N - 1));
  };
  // Two passes of 9 reads per cell give the same 9 x 9 average as 81 reads. The column pass reads
  // `across` up to four rows ahead, so the row pass has to be complete before it starts.
  for (std::int64_t y = 0; y < N; ++y) {
    for (std::int64_t x = 0; x < N; ++x) {
      float sum = 0.0F;
      for (std::int64_t k = -4; k <= 4; ++k) sum += grid[at(x + k, y)];
      across[at(x, y)] = sum / 9.0F;
    }
  }
  for (std::int64_t y = 0; y < N; ++y) {
    for (std::int64_t x = 0; x < N; ++x) {
      float sum = 0.0F;
      for (std::int64_t k = -4; k <= 4; ++k) sum += across[at(x, y + k)];
      out[at(x, y)] = sum / 9.0F;
    }
  }
  return out;
}

}  // namespace velmor::hud_rom_assets
