// Texture sampling.
#include "velmor-gpu/src/raster/texture_sample.hpp"

#include <cmath>
#include <limits>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::raster {
namespace {

// floor(x) as a 32-bit integer, saturating; NaN gives 0.
std::int64_t floor_saturating(float x) {
  const float f = std::floor(x);
  // NaN fails both comparisons below and would reach the integer cast, where its result is
  // undefined.
  if (std::isnan(f)) return 0;
  constexpr auto LO = std::numeric_limits<std::int32_t>::min();
  constexpr auto HI = std::numeric_limits<std::int32_t>::max();
  if (f <= static_cast<float>(LO)) return LO;
  // As a float HI rounds up to 2^31, so `>=` catches that value and infinity; any float below it
  // converts exactly.
  if (f >= static_cast<float>(HI)) return HI;
  return static_cast<std::int64_t>(f);
}

// Maps `x` into [0, n) for n of at least 1. The border mode only gets here with `x` already
// inside, as `fetch` answers the rest itself.
std::int64_t wrap(std::uint8_t mode, std::int64_t x, std::int64_t n) {
  switch (static_cast<TextureWrap>(mode)) {
    case TextureWrap::ClampToEdge:
    case TextureWrap::ClampToBorder:
      return x < 0 ? 0 : (x >= n ? n - 1 : x);
    case TextureWrap::Repeat: {
      // `%` keeps the sign of `x`: with n = 8, -1 gives -1, which becomes column 7.
      const std::int64_t m = x % n;
      return m < 0 ? m + n : m;
    }
    case TextureWrap::MirroredRepeat:
      break;
  }
  // The pattern repeats every 2n texels, its second half reversed. With n = 8, x = 9 gives 15 - 9
  // = 6, and x = -1 becomes 15 and then 0.
  std::int64_t m = x % (2 * n);
  if (m < 0) m += 2 * n;
  return m < n ? m : 2 * n - 1 - m;
}

Rgba fetch(const SampledTexture& t, std::int64_t x, std::int64_t y) {
  const auto w = static_cast<std::int64_t>(t.width);
  const auto h = static_cast<std::int64_t>(t.height);
  const auto border = static_cast<std::uint8_t>(TextureWrap::ClampToBorder);
  // Tested on the unwrapped coordinates, and per axis: either axis in border mode can give the
  // border colour whatever the other one's mode.
  if ((t.wrap_s == border && (x < 0 || x >= w)) || (t.wrap_t == border && (y < 0 || y >= h))) {
    return t.border;
  }
  const auto index = static_cast<std::size_t>(wrap(t.wrap_t, y, h) * w + wrap(t.wrap_s, x, w));
  base::check(index < t.texel_count, "a texel index lies past the decoded texture");
  // Red is in the lowest byte and alpha in the highest.
  const std::uint32_t texel = (*t.texels)[index];
  return {
      static_cast<float>(texel & 0xFF) / 255.0F, static_cast<float>((texel >> 8) & 0xFF) / 255.0F,
      static_cast<float>((texel >> 16) & 0xFF) / 255.0F, static_cast<float>(texel >> 24) / 255.0F};
}

}  // namespace

Rgba sample(const SampledTexture& texture, float u, float v) {
  float s = u * static_cast<float>(texture.width);
  // Flips v, as row 0 lies at v = 1. v = 0 gives `height`, one past the last row, which the wrap
  // mode then resolves.
  float t = (1.0F - v) * static_cast<float>(texture.height);
  if (!texture.linear) return fetch(texture, floor_saturating(s), floor_saturating(t));

  // Texel centres lie at half steps: s = 2.5 becomes 2.0, so column 2 gets the full weight and
  // `fx` is 0.
  s -= 0.5F;
  t -= 0.5F;
  const std::int64_t x0 = floor_saturating(s);
  const std::int64_t y0 = floor_saturating(t);
  const float fx = s - std::floor(s);
  const float fy = t - std::floor(t);
  const Rgba c00 = fetch(texture, x0, y0);
  // Each neighbour is wrapped or replaced by the border on its own, so filtering works across
  // edges. The + 1 cannot overflow, since a saturated 32-bit value is held in 64 bits.
  const Rgba c10 = fetch(texture, x0 + 1, y0);
  const Rgba c01 = fetch(texture, x0, y0 + 1);
  const Rgba c11 = fetch(texture, x0 + 1, y0 + 1);
  Rgba out{};
  for (std::size_t c = 0; c < 4; ++c) {
    const float top = c00[c] + fx * (c10[c] - c00[c]);
    const float bottom = c01[c] + fx * (c11[c] - c01[c]);
    out[c] = top + fy * (bottom - top);
  }
  return out;
}

}  // namespace velmor::gpu::raster
