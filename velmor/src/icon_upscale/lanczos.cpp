// The Lanczos-3 resampler: one list of source taps and weights per output column and row.
#include "velmor/src/icon_upscale/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace velmor::icon_upscale {
namespace {

// Resampling is split in two: taps() works out, for one axis, which source pixels feed an output
// index and how strongly, and resize_lanczos3 applies the column lists to the source rows, then
// the row lists to that result. The kernel is evaluated only while the lists are built, not per
// pixel. Values stay in float between the two passes and become bytes only at the end.
constexpr float LOBES = 3.0F;

float sinc(float x) {
  const float px = std::numbers::pi_v<float> * x;
  return std::sin(px) / px;
}

float lanczos3(float x) {
  // sinc divides by x, so the centre needs its own answer; it comes up when both sizes are equal.
  if (x == 0.0F) return 1.0F;
  if (std::fabs(x) >= LOBES) return 0.0F;
  return sinc(x) * sinc(x / LOBES);
}

struct Tap {
  std::uint32_t source = 0;
  float weight = 0.0F;
};

// For each output index, the clamped source indices and their normalised weights.
std::vector<std::vector<Tap>> taps(std::uint32_t from, std::uint32_t to) {
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float filter_scale = std::max(1.0F, ratio);
  const float support = LOBES * filter_scale;
  std::vector<std::vector<Tap>> all(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    // Pixel centres lie at half positions: from 192 to 256 the ratio is 0.75, output 0 is centred
    // at 0.375, and of the candidates -3 to 4 those from -3 to 2 get a weight.
    const float centre = (static_cast<float>(i) + 0.5F) * ratio;
    const auto first = static_cast<std::int64_t>(std::floor(centre - support));
    const auto last = static_cast<std::int64_t>(std::ceil(centre + support));
    float total = 0.0F;
    for (std::int64_t j = first; j <= last; ++j) {
      const float w = lanczos3((static_cast<float>(j) + 0.5F - centre) / filter_scale);
      if (w == 0.0F) continue;
      // An edge pixel can fill several taps: in the example above source 0 has four, for -3 to 0.
      const auto source = static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, from - 1));
      all[i].push_back({source, w});
      total += w;
    }
    if (total != 0.0F) {
      for (Tap& tap : all[i]) tap.weight /= total;
    }
  }
  return all;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  const auto columns = taps(image.width, width);
  const auto rows = taps(image.height, height);
  // Horizontal pass into f32, image.height rows of the new width.
  std::vector<float> across(std::size_t{width} * image.height * 4, 0.0F);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      float* out = across.data() + (std::size_t{y} * width + x) * 4;
      for (const Tap& tap : columns[x]) {
        const std::uint8_t* p = image.pixels.data() + image.at(tap.source, y);
        for (std::size_t c = 0; c < 4; ++c) out[c] += static_cast<float>(p[c]) * tap.weight;
      }
    }
  }
  RgbaImage result = RgbaImage::blank(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      PixelF sum{};
      for (const Tap& tap : rows[y]) {
        const float* p = across.data() + (std::size_t{tap.source} * width + x) * 4;
        for (std::size_t c = 0; c < 4; ++c) sum[c] += p[c] * tap.weight;
      }
      // Negative weights can push a sum below 0 or past 255, so it is clamped here and not between
      // the passes.
      store_pixel(result, x, y, sum);
    }
  }
  return result;
}

}  // namespace velmor::icon_upscale
