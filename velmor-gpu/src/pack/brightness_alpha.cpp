// Pixels whose 3 x 3 block holds no dark pixel (red plus green above 32) keep their colour and
// get twice their brightness as alpha; near a dark one, alpha is the pixel's share of the
// brightest pixel of its 5 x 5 block, and the colour is brightened back by that share.
#include "velmor-gpu/src/pack/brightness_alpha.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::pack {
namespace {

constexpr std::uint32_t channel(std::uint32_t texel, int index) {
  return (texel >> (index * 8)) & 0xFF;
}

// Blue is left out, so a pure blue pixel counts as dark. The sum runs from 0 to 510.
constexpr std::uint32_t brightness(std::uint32_t texel) {
  return channel(texel, 0) + channel(texel, 1);
}

constexpr std::uint32_t with_alpha(std::uint32_t texel, std::uint32_t alpha) {
  return (texel & 0x00FFFFFF) | alpha << 24;
}

std::uint32_t keyed_texel(const std::vector<std::uint32_t>& source, std::uint32_t width,
                          std::uint32_t height, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t own = source[std::size_t{y} * width + x];
  const std::uint32_t e = brightness(own);
  std::uint32_t m3 = e;
  // Both block loops clip to the picture's edges; testing for 0 first keeps the unsigned y - 1
  // from wrapping.
  for (std::uint32_t yy = y == 0 ? 0 : y - 1; yy <= std::min(y + 1, height - 1); ++yy) {
    for (std::uint32_t xx = x == 0 ? 0 : x - 1; xx <= std::min(x + 1, width - 1); ++xx) {
      m3 = std::min(m3, brightness(source[std::size_t{yy} * width + xx]));
    }
  }
  // A brightness of 100 gives alpha 200; from 128 up it is capped at 255.
  if (m3 > 32) return with_alpha(own, std::min<std::uint32_t>(2 * e, 255));

  std::uint32_t u = 0;
  std::uint32_t brightest = own;
  for (std::uint32_t yy = y < 2 ? 0 : y - 2; yy <= std::min(y + 2, height - 1); ++yy) {
    for (std::uint32_t xx = x < 2 ? 0 : x - 2; xx <= std::min(x + 2, width - 1); ++xx) {
      const std::uint32_t texel = source[std::size_t{yy} * width + xx];
      // Strictly greater, so the first of equally bright texels in row order wins, and a block of
      // brightness 0 keeps the pixel's own colour.
      if (brightness(texel) > u) {
        u = brightness(texel);
        brightest = texel;
      }
    }
  }
  // Past this line e is at least 33 and u at least 97, so neither subtraction of 16 below can wrap
  // and the divisor is at least 81.
  if (e < 33 || u < 97) return with_alpha(brightest, 0);

  // For e = 116 and u = 216 this is 100 / 200 = 0.5. The floor matters for dim pixels beside very
  // bright ones: 17 / 494 is about 0.034 and becomes 0.05.
  const float a = std::clamp(static_cast<float>(e - 16) / static_cast<float>(u - 16), 0.05F, 1.0F);
  std::uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    // At a share of 0.5, channels 100, 16 and 200 become 200, 32 and 400, the last capped at 255
    // so it cannot spill into the next channel. The alpha, 127.5, rounds up to 128.
    const long value = std::lround(static_cast<float>(channel(own, c)) / a);
    out |= static_cast<std::uint32_t>(std::min(value, 255L)) << (c * 8);
  }
  const long alpha = std::clamp(std::lround(a * 255.0F), 0L, 255L);
  return out | static_cast<std::uint32_t>(alpha) << 24;
}

// Results go through `put(index, texel)`; `source` is the picture as it was.
template <class Put>
void key_picture(const std::vector<std::uint32_t>& source, std::uint32_t width,
                 std::uint32_t height, Put put) {
  // An empty picture never enters the inner body, so keyed_texel's width - 1 and height - 1 cannot
  // wrap.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      put(std::size_t{y} * width + x, keyed_texel(source, width, height, x, y));
    }
  }
}

}  // namespace

void alpha_from_brightness(std::span<std::uint32_t> texels, std::uint32_t width,
                           std::uint32_t height) {
  base::check(texels.size() >= std::size_t{width} * height,
              "a picture to key holds fewer texels than its size");
  // The copy is needed because blocks overlap: writing in place would let later pixels read
  // neighbours that are already keyed. Texels past width x height are left alone.
  const std::vector<std::uint32_t> source(texels.begin(),
                                          texels.begin() + std::size_t{width} * height);
  key_picture(source, width, height,
              [&](std::size_t i, std::uint32_t texel) { texels[i] = texel; });
}

void alpha_from_brightness(std::span<std::uint8_t> pixels, std::uint32_t width,
                           std::uint32_t height) {
  base::check(pixels.size() >= std::size_t{width} * height * 4,
              "a picture to key holds fewer pixels than its size");
  std::vector<std::uint32_t> source(std::size_t{width} * height);
  // Built by shifts, so red lands in bits 0-7 whatever the host's byte order.
  for (std::size_t i = 0; i < source.size(); ++i) {
    const std::uint8_t* p = pixels.data() + i * 4;
    source[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                std::uint32_t{p[3]} << 24;
  }
  key_picture(source, width, height, [&](std::size_t i, std::uint32_t texel) {
    for (int c = 0; c < 4; ++c) pixels[i * 4 + c] = static_cast<std::uint8_t>(texel >> (c * 8));
  });
}

}  // namespace velmor::gpu::pack
