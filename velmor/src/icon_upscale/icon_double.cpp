// Doubling an icon pixel by pixel, each output blended towards the corner its neighbours share.
#include "velmor/src/icon_upscale/icon_double.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace velmor::icon_upscale {
namespace {

// Doubles an icon by making four output pixels from each source pixel, one per corner. For each
// corner the pixel and five of its neighbours go to the blend, which compares their colour
// distances to choose how far to pull the pixel towards the two neighbours next to that corner.
// Mixing does not normalise, so the weights passed in must add up to 1.
PixelF mix(const PixelF& a, float wa, const PixelF& b, float wb) {
  PixelF out{};
  for (std::size_t c = 0; c < 4; ++c) out[c] = a[c] * wa + b[c] * wb;
  return out;
}

}  // namespace

// Dividing by 48 makes a pure grey step count as its own size: opaque black to white is 255. Alpha
// differences count half.
float icon_distance(const PixelF& p, const PixelF& q) {
  const float dr = p[0] - q[0];
  const float dg = p[1] - q[1];
  const float db = p[2] - q[2];
  const float da = p[3] - q[3];
  const float dy = 0.299F * dr + 0.587F * dg + 0.114F * db;
  const float du = -0.169F * dr - 0.331F * dg + 0.5F * db;
  const float dv = 0.5F * dr - 0.419F * dg - 0.081F * db;
  return (48.0F * std::fabs(dy) + 7.0F * std::fabs(du) + 6.0F * std::fabs(dv) +
          24.0F * std::fabs(da)) /
         48.0F;
}

std::array<std::uint8_t, 4> blend_subpixel(const PixelF& e, const PixelF& v, const PixelF& h,
                                           const PixelF& c, const PixelF& fv, const PixelF& fh) {
  const float d_vh = icon_distance(v, h);
  const float d_ec = icon_distance(e, c);
  const float t = std::min(icon_distance(e, v), icon_distance(e, h));
  const PixelF m = mix(v, 0.5F, h, 0.5F);
  PixelF result = e;
  if (t > 0.75F * d_vh && d_vh < 46.0F && d_ec > d_vh + 8.0F) {
    // E stands apart from a corner that V and H share.
    const float w = 1.5F * d_ec > icon_distance(v, fv) + icon_distance(h, fh) ? 0.65F : 0.48F;
    // With a white E and the other five black, w is 0.65 and 255 drops to about 89.
    result = mix(e, 1.0F - w, m, w);
  } else if (t < 14.0F) {
    // E is already close to one of the two, so a slight pull is enough.
    result = mix(e, 0.86F, m, 0.14F);
  }
  return {to_byte(result[0]), to_byte(result[1]), to_byte(result[2]), to_byte(result[3])};
}

RgbaImage double_icon(const RgbaImage& image) {
  RgbaImage out = RgbaImage::blank(image.width * 2, image.height * 2);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const auto px = [&](int dx, int dy) {
        // Widened to a signed type before adding, so column 0 minus 1 is -1 and clamps to the
        // border.
        return pixel_clamped(image, std::int64_t{x} + dx, std::int64_t{y} + dy);
      };
      const PixelF e = px(0, 0);
      // Output corner (sx, sy): V = (0, sy), H = (sx, 0), C = (sx, sy), FV = (-sx, sy),
      // FH = (sx, -sy).
      for (int sy : {-1, 1}) {
        for (int sx : {-1, 1}) {
          const auto result =
              blend_subpixel(e, px(0, sy), px(sx, 0), px(sx, sy), px(-sx, sy), px(sx, -sy));
          const std::uint32_t ox = 2 * x + (sx > 0 ? 1 : 0);
          const std::uint32_t oy = 2 * y + (sy > 0 ? 1 : 0);
          std::copy(result.begin(), result.end(),
                    out.pixels.begin() + static_cast<std::ptrdiff_t>(out.at(ox, oy)));
        }
      }
    }
  }
  return out;
}

}  // namespace velmor::icon_upscale
