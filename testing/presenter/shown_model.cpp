// The CPU model of the screen programs.
#include "testing/presenter/shown_model.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::testing::presenter {
namespace {

// Coordinates outside the picture repeat its border, so sample may ask for x = -1 or x = width.
// The picture must be at least 1 x 1, or the clamp's upper limit falls below its lower one.
Rgb texel(const RgbaPicture& p, int x, int y) {
  x = std::clamp(x, 0, static_cast<int>(p.width) - 1);
  y = std::clamp(y, 0, static_cast<int>(p.height) - 1);
  const std::size_t i = (static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 4;
  return {p.rgba[i] / 255.0, p.rgba[i + 1] / 255.0, p.rgba[i + 2] / 255.0};
}

Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

Rgb sample(const RgbaPicture& picture, double u, double v) {
  // Texel centres lie at half steps, and the shift puts them on whole numbers: u = 0.375 in a
  // picture 4 wide gives tx = 1, which is texel 1 alone.
  const double tx = u * picture.width - 0.5;
  const double ty = v * picture.height - 0.5;
  // A plain cast would round -0.5 up to 0 and make the weight negative; floor keeps it from 0 to
  // 1.
  const double fx = std::floor(tx);
  const double fy = std::floor(ty);
  const int x = static_cast<int>(fx);
  const int y = static_cast<int>(fy);
  const Rgb top = mix(texel(picture, x, y), texel(picture, x + 1, y), tx - fx);
  const Rgb bottom = mix(texel(picture, x, y + 1), texel(picture, x + 1, y + 1), tx - fx);
  return mix(top, bottom, ty - fy);
}

// Maps uv into the area, then takes one sample, moved according to the mode, when no axis is
// shrunk, or averages a grid of taps when either is. Every sample passes through the same clamp to
// low and high.
Rgb shown(const RgbaPicture& picture, Form form, const std::array<float, 4>& area,
          const std::array<float, 4>& bounds, int mode, std::array<double, 2> uv,
          std::array<double, 2> covered) {
  const std::array<double, 2> size = {static_cast<double>(picture.width),
                                      static_cast<double>(picture.height)};
  std::array<double, 2> at = {area[0] + uv[0] * area[2], area[1] + uv[1] * area[3]};
  std::array<double, 2> low = {bounds[0], bounds[1]};
  std::array<double, 2> high = {bounds[2], bounds[3]};
  if (form == Form::gl) {
    for (int i = 0; i < 2; ++i) {
      // The inset of half a texel keeps the bilinear sample from mixing in texels outside the
      // area. For the whole of a picture 400 wide the limits are 0.00125 and 0.99875.
      low[i] = area[i] + 0.5 / size[i];
      high[i] = area[i] + area[i + 2] - 0.5 / size[i];
    }
  }
  const auto at_clamped = [&](std::array<double, 2> p) {
    return sample(picture, std::clamp(p[0], low[0], high[0]), std::clamp(p[1], low[1], high[1]));
  };

  // The margin over 1 keeps a one-to-one draw here despite rounding.
  if (std::max(covered[0], covered[1]) <= 1.001) {
    for (int i = 0; i < 2; ++i) {
      const double t = at[i] * size[i];
      if (mode == 1) {
        // On a texel's centre the bilinear sample returns that texel alone: t = 2.7 becomes 2.5.
        at[i] = (std::floor(t) + 0.5) / size[i];
      } else if (mode == 2) {
        const double scale = 1.0 / std::max(covered[i], 1e-6);
        const double centred = t - 0.5;
        const double fraction = centred - std::floor(centred);
        // Blends only in a band one output pixel wide between two texel centres. At scale 4, a
        // fraction of 0.3 gives 0, the nearer texel alone, and 0.55 gives 0.7.
        const double blend = clamp01((fraction - 0.5) * scale + 0.5);
        at[i] = (std::floor(centred) + 0.5 + blend) / size[i];
      }
    }
    return at_clamped(at);
  }

  std::array<double, 2> taps{};
  for (int i = 0; i < 2; ++i) {
    const double any = std::clamp(std::ceil(covered[i]), 1.0, 4.0);
    // A bilinear tap can average two texels per axis, so half the taps do: 2.5 covered texels take
    // 2 here against 3 by the other rule. Both stop at 4.
    const double smooth =
        covered[i] > 1.001 ? std::clamp(std::ceil(covered[i] * 0.5), 2.0, 4.0) : 1.0;
    taps[i] = form == Form::vulkan && mode == 0 ? smooth : any;
  }
  if (form == Form::vulkan && taps[0] == 1.0 && taps[1] == 1.0) return at_clamped(at);
  Rgb sum;
  for (int y = 0; y < static_cast<int>(taps[1]); ++y) {
    for (int x = 0; x < static_cast<int>(taps[0]); ++x) {
      // Spreads the taps evenly about the centre: two taps over 3 covered texels sit 0.75 texels
      // to either side.
      const std::array<double, 2> offset = {((x + 0.5) / taps[0] - 0.5) * covered[0] / size[0],
                                            ((y + 0.5) / taps[1] - 0.5) * covered[1] / size[1]};
      const Rgb s = at_clamped({at[0] + offset[0], at[1] + offset[1]});
      sum.r += s.r;
      sum.g += s.g;
      sum.b += s.b;
    }
  }
  const double n = taps[0] * taps[1];
  return {sum.r / n, sum.g / n, sum.b / n};
}

// Runs shown at each output pixel's centre, with one covered figure for the whole target: a
// picture 400 wide drawn whole at 1280 covers 0.3125 texels per pixel.
RgbaPicture draw_screen(const RgbaPicture& picture, Form form, const std::array<float, 4>& area,
                        const std::array<float, 4>& bounds, int mode, std::uint32_t width,
                        std::uint32_t height, double covered_scale) {
  RgbaPicture out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // A full-viewport draw: the coordinate moves by area / target size per output pixel.
  const std::array<double, 2> covered = {
      std::abs(static_cast<double>(area[2])) * picture.width / width * covered_scale,
      std::abs(static_cast<double>(area[3])) * picture.height / height * covered_scale};
  const auto byte = [](double v) {
    return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb c = shown(picture, form, area, bounds, mode,
                          {(x + 0.5) / width, (y + 0.5) / height}, covered);
      std::uint8_t* p = &out.rgba[(std::size_t{y} * width + x) * 4];
      p[0] = byte(c.r);
      p[1] = byte(c.g);
      p[2] = byte(c.b);
      p[3] = 255;
    }
  }
  return out;
}

// Mode 1 mixes both eyes into every channel by fixed weights; any other mode takes even rows from
// the left eye and odd rows from the right. The swap comes first so that it holds for both.
Rgb stereo(Rgb left, Rgb right, int stereo, bool swap, std::uint32_t row) {
  if (swap) std::swap(left, right);
  if (stereo != 1) return (row & 1U) == 0 ? left : right;
  const auto dot = [](Rgb c, double r, double g, double b) { return c.r * r + c.g * g + c.b * b; };
  // White in both eyes stays white to within 0.001. Some weights are negative, so a pure blue left
  // eye alone would give green -0.024 without the clamp.
  return {clamp01(dot(left, 0.437, 0.449, 0.164) + dot(right, -0.011, -0.032, -0.007)),
          clamp01(dot(left, -0.062, -0.062, -0.024) + dot(right, 0.377, 0.761, 0.009)),
          clamp01(dot(left, -0.048, -0.050, -0.017) + dot(right, -0.026, -0.093, 1.234))};
}

}  // namespace velmor::testing::presenter
