// Texture enhancement.
#include "velmor-gpu/src/raster/upscale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace velmor::gpu::raster {
namespace {

struct Image {
  std::vector<FloatPixel> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Coordinates outside the image are moved to the nearest border pixel, so filters can read past
  // the edges. The image must have at least one pixel.
  const FloatPixel& at(std::int64_t x, std::int64_t y) const {
    const auto cx = static_cast<std::size_t>(std::clamp<std::int64_t>(x, 0, width - 1));
    const auto cy = static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, height - 1));
    return pixels[cy * width + cx];
  }
};

// Minimum and maximum that ignore NaN values.
struct Range {
  FloatPixel lo{};
  FloatPixel hi{};
  bool any[4] = {false, false, false, false};

  void widen(const FloatPixel& p) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (std::isnan(p[c])) continue;
      // The first number seen in a channel sets both ends, since the flag is raised only after
      // both tests.
      if (!any[c] || p[c] < lo[c]) lo[c] = p[c];
      if (!any[c] || p[c] > hi[c]) hi[c] = p[c];
      any[c] = true;
    }
  }
};

// Weights of the four samples at -1, 0, 1 and 2 for a position t between the middle two. They sum
// to 1, and t = 0 gives (0, 1, 0, 0). At t = 0.25 they are about -0.070, 0.867, 0.227 and -0.023.
std::array<float, 4> catmull_rom(float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return {-0.5F * t3 + t2 - 0.5F * t, 1.5F * t3 - 2.5F * t2 + 1.0F,
          -1.5F * t3 + 2.0F * t2 + 0.5F * t, 0.5F * t3 - 0.5F * t2};
}

Image upscale_2x(const Image& src) {
  Image out{std::vector<FloatPixel>(std::size_t{src.width} * 2 * src.height * 2), src.width * 2,
            src.height * 2};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Maps the centre of an output pixel into the source. Row 0 gives -0.25, so the base row is -1
    // with t = 0.75; row 1 gives 0.25, base row 0 with t = 0.25.
    const float sy = (static_cast<float>(y) + 0.5F) * 0.5F - 0.5F;
    const float fy_floor = std::floor(sy);
    const auto y0 = static_cast<std::int64_t>(fy_floor);
    const std::array<float, 4> wy = catmull_rom(sy - fy_floor);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const float sx = (static_cast<float>(x) + 0.5F) * 0.5F - 0.5F;
      const float fx_floor = std::floor(sx);
      const auto x0 = static_cast<std::int64_t>(fx_floor);
      const FloatPixel* nearest[4] = {&src.at(x0, y0), &src.at(x0 + 1, y0), &src.at(x0, y0 + 1),
                                      &src.at(x0 + 1, y0 + 1)};
      FloatPixel& o = out.pixels[std::size_t{y} * out.width + x];
      // Where the four surrounding pixels are fully transparent the output stays empty, even if
      // the wider 4 x 4 filter would reach something visible.
      if ((*nearest[0])[3] == 0.0F && (*nearest[1])[3] == 0.0F && (*nearest[2])[3] == 0.0F &&
          (*nearest[3])[3] == 0.0F) {
        continue;  // stays (0, 0, 0, 0)
      }
      const std::array<float, 4> wx = catmull_rom(sx - fx_floor);
      FloatPixel sum{};
      for (std::int64_t j = 0; j < 4; ++j) {
        for (std::int64_t i = 0; i < 4; ++i) {
          const FloatPixel& p = src.at(x0 - 1 + i, y0 - 1 + j);
          const float w = wy[static_cast<std::size_t>(j)] * wx[static_cast<std::size_t>(i)];
          for (std::size_t c = 0; c < 4; ++c) sum[c] += w * p[c];
        }
      }
      Range range;
      for (const FloatPixel* p : nearest) range.widen(*p);
      for (std::size_t c = 0; c < 4; ++c) {
        // The negative weights can overshoot at hard edges, so the result is held within the four
        // nearest pixels. A channel with only NaN there has no range and keeps the sum.
        o[c] = range.any[c] ? std::min(std::max(sum[c], range.lo[c]), range.hi[c]) : sum[c];
      }
    }
  }
  return out;
}

// Averages blocks of 2 x 2 pixels; an odd last row or column is dropped. Colours are already
// multiplied by alpha, so transparent pixels add no colour of their own.
Image halve(const Image& src) {
  Image out{std::vector<FloatPixel>(std::size_t{src.width / 2} * (src.height / 2)), src.width / 2,
            src.height / 2};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      FloatPixel& o = out.pixels[std::size_t{y} * out.width + x];
      for (std::size_t c = 0; c < 4; ++c) {
        o[c] = (src.at(2 * x, 2 * y)[c] + src.at(2 * x + 1, 2 * y)[c] +
                src.at(2 * x, 2 * y + 1)[c] + src.at(2 * x + 1, 2 * y + 1)[c]) *
               0.25F;
      }
    }
  }
  return out;
}

// Round half away from zero, limited to a byte; NaN gives 0.
std::uint32_t to_byte(float v) {
  const float r = std::round(v);
  if (!(r > 0.0F)) return 0;
  return r >= 255.0F ? 255 : static_cast<std::uint32_t>(r);
}

// The weights sum to 1, so a flat area equals its blur and sharpening leaves it unchanged.
constexpr float BLUR[3][3] = {{1.0F / 16, 1.0F / 8, 1.0F / 16},
                              {1.0F / 8, 1.0F / 4, 1.0F / 8},
                              {1.0F / 16, 1.0F / 8, 1.0F / 16}};

}  // namespace

// Adds the difference between a pixel and its blurred surroundings. Input is 0 to 255 with colour
// multiplied by alpha; output has plain colour, red in the low byte and alpha in the high byte.
std::vector<std::uint32_t> sharpen_to_rgba8(std::span<const FloatPixel> pixels, std::uint32_t width,
                                            std::uint32_t height, float amount_near,
                                            float amount_far) {
  const Image image{{pixels.begin(), pixels.end()}, width, height};
  std::vector<std::uint32_t> out(std::size_t{width} * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const FloatPixel& c = image.at(x, y);
      if (c[3] == 0.0F) continue;
      Range range;
      const auto blur = [&](std::int64_t step) {
        FloatPixel b{};
        for (std::int64_t j = -1; j <= 1; ++j) {
          for (std::int64_t i = -1; i <= 1; ++i) {
            const FloatPixel& p = image.at(x + i * step, y + j * step);
            // Both blurs widen the same range, so they must run before the limits below are worked
            // out.
            range.widen(p);
            const float w = BLUR[j + 1][i + 1];
            for (std::size_t k = 0; k < 4; ++k) b[k] += w * p[k];
          }
        }
        return b;
      };
      const FloatPixel near = blur(1);
      const FloatPixel far = amount_far > 0.0F ? blur(2) : FloatPixel{};
      const auto far_amount = amount_far > 0.0F ? amount_far : 0.0F;
      FloatPixel lo{};
      FloatPixel hi{};
      for (std::size_t k = 0; k < 4; ++k) {
        // A range of 100 to 200 gives a margin of 8 and limits of 92 and 208, which leaves a
        // little overshoot but no strong halos.
        const float margin = (range.hi[k] - range.lo[k]) * 0.08F;
        lo[k] = std::max(range.lo[k] - margin, 0.0F);
        hi[k] = std::min(range.hi[k] + margin, 255.0F);
      }
      const auto sharpened = [&](std::size_t k) {
        // With c = 120, both blurs at 100 and amounts of 1.35 and 0.65, this gives 120 + 27 + 13 =
        // 160 before the limits.
        const float v = c[k] + amount_near * (c[k] - near[k]) + far_amount * (c[k] - far[k]);
        return std::min(std::max(v, lo[k]), hi[k]);
      };
      const float a = sharpened(3);
      const std::uint32_t alpha = to_byte(a);
      // Nearly transparent pixels become 0, which also keeps the division by alpha below away from
      // tiny divisors.
      if (alpha <= 2) continue;
      std::uint32_t texel = alpha << 24;
      for (std::size_t k = 0; k < 3; ++k) {
        texel |= to_byte(sharpened(k) / (a / 255.0F)) << (8 * k);
      }
      out[std::size_t{y} * width + x] = texel;
    }
  }
  return out;
}

std::vector<std::uint32_t> upscale_texture(std::span<const std::uint32_t> texels,
                                           std::uint32_t width, std::uint32_t height) {
  Image source{std::vector<FloatPixel>(std::size_t{width} * height), width, height};
  // Missing texels stay transparent black, and surplus ones are ignored.
  const std::size_t covered = std::min(source.pixels.size(), texels.size());
  for (std::size_t i = 0; i < covered; ++i) {
    const std::uint32_t t = texels[i];
    const float alpha = static_cast<float>(t >> 24);
    const float a = alpha / 255.0F;
    // Multiplying by alpha first keeps the colour of transparent texels from bleeding into their
    // neighbours: red 200 at alpha 51 becomes 40.
    source.pixels[i] = {static_cast<float>(t & 0xFF) * a, static_cast<float>((t >> 8) & 0xFF) * a,
                        static_cast<float>((t >> 16) & 0xFF) * a, alpha};
  }
  Image current = upscale_2x(source);
  std::vector<std::uint32_t> chain =
      sharpen_to_rgba8(current.pixels, current.width, current.height, 1.35F, 0.65F);
  // Each level halves the unsharpened image, so sharpening does not build up. A 16 x 16 source
  // gives levels of 32, 16 and 8 pixels a side, 1344 texels in one vector, and stops there because
  // 8 is below 16.
  for (int level = 1; level <= 3; ++level) {
    if (current.width < 16 || current.height < 16) break;
    current = halve(current);
    const std::vector<std::uint32_t> next = sharpen_to_rgba8(
        current.pixels, current.width, current.height, level == 1 ? 0.65F : 0.35F, 0.0F);
    chain.insert(chain.end(), next.begin(), next.end());
  }
  return chain;
}

}  // namespace velmor::gpu::raster
