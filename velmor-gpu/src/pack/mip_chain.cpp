// Halving weighs colour by alpha so that transparent pixels do not darken the edges of what
// stays visible.
#include "velmor-gpu/src/pack/mip_chain.hpp"

#include <algorithm>
#include <utility>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::pack {

// Shrinks RGBA8 pictures by averaging 2 x 2 blocks and packs the results into one buffer. The
// chain builder first halves until the picture fits the limit, then keeps halving and appends each
// level with its byte offset. The opacity check stands apart and only scans bytes. Pictures with a
// zero side or too few bytes are refused by a check before any pixel is read.
RgbaPicture halve_picture(const RgbaPicture& picture) {
  base::check(picture.pixels.size() >= std::size_t{picture.width} * picture.height * 4 &&
                  picture.width != 0 && picture.height != 0,
              "a picture to halve holds fewer pixels than its size");
  RgbaPicture out;
  out.width = picture.width < 2 ? 1 : picture.width / 2;
  out.height = picture.height < 2 ? 1 : picture.height / 2;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  const std::uint32_t last_x = picture.width - 1;
  const std::uint32_t last_y = picture.height - 1;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // The clamp matters only for a side of 1, where 2 * 0 + 1 would point past the picture. A
    // width of 5 reads columns 0 to 3 and drops column 4.
    const std::uint32_t rows[2] = {std::min(2 * y, last_y), std::min(2 * y + 1, last_y)};
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t columns[2] = {std::min(2 * x, last_x), std::min(2 * x + 1, last_x)};
      const std::uint8_t* p[4];
      for (int i = 0; i < 4; ++i) {
        p[i] =
            picture.pixels.data() + (std::size_t{rows[i / 2]} * picture.width + columns[i % 2]) * 4;
      }
      const std::uint32_t s = std::uint32_t{p[0][3]} + p[1][3] + p[2][3] + p[3][3];
      std::uint8_t* o = out.pixels.data() + (std::size_t{y} * out.width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        std::uint32_t sum = 0;
        for (const std::uint8_t* q : p) sum += s == 0 ? q[c] : std::uint32_t{q[c]} * q[3];
        // Adding half the divisor rounds to nearest. Reds 200 and 100 with alphas 255 and 85,
        // beside two clear pixels, give 59500 / 340 = 175. With all alphas 0 the plain mean avoids
        // dividing by zero.
        o[c] = static_cast<std::uint8_t>(s == 0 ? (sum + 2) / 4 : (sum + s / 2) / s);
      }
      o[3] = static_cast<std::uint8_t>(s == 0 ? 0 : (s + 2) / 4);
    }
  }
  return out;
}

MipChain build_mip_chain(std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint8_t> pixels, std::uint32_t largest_side) {
  base::check(width != 0 && height != 0 && pixels.size() >= std::size_t{width} * height * 4,
              "a picture for a mip chain is empty or holds fewer pixels than its size");
  // A largest side of 0 would halve forever: 1 x 1 halves to 1 x 1.
  const std::uint32_t limit = std::max<std::uint32_t>(largest_side, 1);
  RgbaPicture level{width, height, std::move(pixels)};
  while (level.width > limit || level.height > limit) level = halve_picture(level);

  MipChain chain;
  chain.width = level.width;
  chain.height = level.height;
  chain.levels.push_back({0, level.width, level.height});
  const bool smaller = level.width > 1 || level.height > 1;
  // The second level must be computed before the next statement moves the pixels out of `level`.
  RgbaPicture next = smaller ? halve_picture(level) : RgbaPicture{};
  chain.pixels = std::move(level.pixels);
  // An input that needed no halving may carry surplus bytes; they would shift the offset of level
  // 1.
  chain.pixels.resize(std::size_t{chain.width} * chain.height * 4);
  if (!smaller) return chain;
  // Later levels add about a third; for long thin pictures this is too little and the vector
  // simply grows.
  chain.pixels.reserve(chain.pixels.size() + chain.pixels.size() / 3 + 64);
  for (;;) {
    chain.levels.push_back({chain.pixels.size(), next.width, next.height});
    chain.pixels.insert(chain.pixels.end(), next.pixels.begin(), next.pixels.end());
    if (next.width == 1 && next.height == 1) break;
    next = halve_picture(next);
  }
  return chain;
}

bool any_pixel_not_opaque(std::span<const std::uint8_t> pixels, std::size_t bytes_per_pixel) {
  base::check(bytes_per_pixel >= 4, "a pixel of fewer than four bytes has no alpha byte");
  // A trailing partial pixel is skipped: 7 bytes at 4 a pixel test only byte 3.
  for (std::size_t at = 0; at + bytes_per_pixel <= pixels.size(); at += bytes_per_pixel) {
    if (pixels[at + 3] != 255) return true;
  }
  return false;
}

}  // namespace velmor::gpu::pack
