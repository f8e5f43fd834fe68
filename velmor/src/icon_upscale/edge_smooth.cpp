// The edge passes of the icon upscaler.
#include "velmor/src/icon_upscale/edge_smooth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace velmor::icon_upscale {
namespace {

// Softens pixels on strong brightness edges and, in a separate function, sharpens an icon. The
// edge pass first works out a gradient for the whole picture, then compares the gradients on
// opposite sides of each pixel in four orientations and blends the pixel towards the side that
// wins. Both functions read the input and write to a copy, so a result does not depend on pixels
// already changed in the same pass.
constexpr float EDGE_THRESHOLD = 18.0F;

// Steps from the centre pixel, dx to the right and dy down.
struct Offset {
  int dx;
  int dy;
};
// Two opposite sets of three neighbours: b holds the points of a mirrored through the centre
// pixel.
struct Orientation {
  std::array<Offset, 3> a;
  std::array<Offset, 3> b;
};
// Side A and side B of each orientation, in the order their pixels are mixed.
constexpr std::array<Orientation, 4> ORIENTATIONS = {{
    {{{{-1, -1}, {0, -1}, {1, -1}}}, {{{-1, 1}, {0, 1}, {1, 1}}}},
    {{{{-1, -1}, {-1, 0}, {-1, 1}}}, {{{1, -1}, {1, 0}, {1, 1}}}},
    {{{{-1, 0}, {-1, -1}, {0, -1}}}, {{{1, 0}, {1, 1}, {0, 1}}}},
    {{{{0, -1}, {1, -1}, {1, 0}}}, {{{0, 1}, {-1, 1}, {-1, 0}}}},
}};

// The weights add up to 1, so luma keeps the 0 to 255 range of the bytes.
float luma(const std::uint8_t* p) {
  return 0.299F * static_cast<float>(p[0]) + 0.587F * static_cast<float>(p[1]) +
         0.114F * static_cast<float>(p[2]);
}

// The Sobel magnitude of the luma at every pixel, neighbours clamped.
std::vector<float> gradients(const RgbaImage& image) {
  std::vector<float> y(std::size_t{image.width} * image.height);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    for (std::uint32_t col = 0; col < image.width; ++col) {
      y[std::size_t{row} * image.width + col] = luma(image.pixels.data() + image.at(col, row));
    }
  }
  // Repeats the border pixel outside the picture, so a flat picture has no gradient at its border
  // either.
  const auto at = [&](std::int64_t col, std::int64_t row) {
    const auto cx = std::clamp<std::int64_t>(col, 0, image.width - 1);
    const auto cy = std::clamp<std::int64_t>(row, 0, image.height - 1);
    return y[static_cast<std::size_t>(cy) * image.width + static_cast<std::size_t>(cx)];
  };
  std::vector<float> g(y.size());
  for (std::int64_t row = 0; row < image.height; ++row) {
    for (std::int64_t col = 0; col < image.width; ++col) {
      const float ul = at(col - 1, row - 1);
      const float up = at(col, row - 1);
      const float ur = at(col + 1, row - 1);
      const float lt = at(col - 1, row);
      const float rt = at(col + 1, row);
      const float dl = at(col - 1, row + 1);
      const float dn = at(col, row + 1);
      const float dr = at(col + 1, row + 1);
      const float gx = (ur + 2.0F * rt + dr) - (ul + 2.0F * lt + dl);
      const float gy = (dl + 2.0F * dn + dr) - (ul + 2.0F * up + ur);
      g[static_cast<std::size_t>(row) * image.width + static_cast<std::size_t>(col)] =
          std::sqrt(gx * gx + gy * gy);
    }
  }
  return g;
}

}  // namespace

RgbaImage edge_smooth_pass(const RgbaImage& image) {
  const std::vector<float> g = gradients(image);
  const auto g_at = [&](std::int64_t col, std::int64_t row) {
    const auto cx = std::clamp<std::int64_t>(col, 0, image.width - 1);
    const auto cy = std::clamp<std::int64_t>(row, 0, image.height - 1);
    return g[static_cast<std::size_t>(cy) * image.width + static_cast<std::size_t>(cx)];
  };
  RgbaImage out = image;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    for (std::uint32_t col = 0; col < image.width; ++col) {
      const float own = g[std::size_t{row} * image.width + col];
      // A straight step of 5 luma levels gives 4 * 5 = 20 and goes on; one of 4 gives 16, and the
      // pixel keeps its copied bytes.
      if (own < EDGE_THRESHOLD) continue;
      // Raised to the winner's gradient as sides are tried, so the strongest side wins and a tie
      // keeps the earlier one.
      float best = own;
      const PixelF p = pixel_clamped(image, col, row);
      PixelF result = p;
      bool changed = false;
      for (const Orientation& o : ORIENTATIONS) {
        for (int side = 0; side < 2; ++side) {
          const auto& mine = side == 0 ? o.a : o.b;
          const auto& other = side == 0 ? o.b : o.a;
          float m = g_at(col + mine[0].dx, row + mine[0].dy);
          float x = g_at(col + other[0].dx, row + other[0].dy);
          for (std::size_t k = 1; k < 3; ++k) {
            // m is the weakest gradient on this side and x the strongest on the other, so a side
            // wins only if all three of its pixels beat the opposite three.
            m = std::min(m, g_at(col + mine[k].dx, row + mine[k].dy));
            x = std::max(x, g_at(col + other[k].dx, row + other[k].dy));
          }
          if (!(m > own && m > x && m > best)) continue;
          const PixelF first = pixel_clamped(image, col + mine[0].dx, row + mine[0].dy);
          const PixelF second = pixel_clamped(image, col + mine[1].dx, row + mine[1].dy);
          const PixelF third = pixel_clamped(image, col + mine[2].dx, row + mine[2].dy);
          for (std::size_t c = 0; c < 4; ++c) {
            // Each pixel counts for a third, (1/2) * (2/3) for the first two: 30, 60 and 90 give
            // 45 * 2/3 + 30 = 60.
            const float s =
                ((first[c] + second[c]) * 0.5F) * (2.0F / 3.0F) + third[c] * (1.0F / 3.0F);
            // Starts from the original p, not from result, so a stronger side found later replaces
            // the earlier blend instead of adding to it.
            result[c] = 0.66F * p[c] + 0.34F * s;
          }
          best = m;
          changed = true;
        }
      }
      if (changed) store_pixel(out, col, row, result);
    }
  }
  return out;
}

RgbaImage sharpen_icon(const RgbaImage& image, float amount, float threshold) {
  RgbaImage out = image;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    for (std::uint32_t col = 0; col < image.width; ++col) {
      const PixelF x = pixel_clamped(image, col, row);
      const PixelF n = pixel_clamped(image, col, std::int64_t{row} - 1);
      const PixelF s = pixel_clamped(image, col, std::int64_t{row} + 1);
      const PixelF w = pixel_clamped(image, std::int64_t{col} - 1, row);
      const PixelF e = pixel_clamped(image, std::int64_t{col} + 1, row);
      std::uint8_t* dst = out.pixels.data() + out.at(col, row);
      for (std::size_t c = 0; c < 3; ++c) {
        // The pixel minus a mean in which it weighs 4 of 8 parts: 100 among four neighbours of 80
        // has the mean 90 and lap 10.
        const float lap = x[c] - (4.0F * x[c] + n[c] + s[c] + w[c] + e[c]) / 8.0F;
        if (!(std::fabs(lap) > threshold)) continue;
        const float low = std::min({x[c], n[c], s[c], w[c], e[c]}) - 4.0F;
        const float high = std::max({x[c], n[c], s[c], w[c], e[c]}) + 4.0F;
        // The limits keep the overshoot from growing into a halo. In the example above an amount
        // of 0.5 asks for 105, and high = 100 + 4 holds it at 104.
        dst[c] = to_byte(std::clamp(x[c] + amount * lap, low, high));
      }
    }
  }
  return out;
}

}  // namespace velmor::icon_upscale
