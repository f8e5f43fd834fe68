// Halving weighs colours by alpha, a chain fits the largest side and runs down to 1 x 1, and the
// opacity check reads whole pixels only.
#include "velmor-gpu/src/pack/mip_chain.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace velmor::gpu::pack {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

RgbaPicture picture_of(std::uint32_t width, std::uint32_t height,
                       const std::vector<Pixel>& pixels) {
  RgbaPicture p{width, height, {}};
  for (const Pixel& px : pixels) p.pixels.insert(p.pixels.end(), px.begin(), px.end());
  return p;
}

Pixel pixel_at(const RgbaPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * p.width + x) * 4;
  return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2], p.pixels[at + 3]};
}

TEST(HalvePicture, SizesAndWeights) {
  // 1 x 1 stays 1 x 1: the one pixel counted four times.
  const RgbaPicture one = halve_picture(picture_of(1, 1, {{10, 20, 30, 40}}));
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
  EXPECT_EQ(pixel_at(one, 0, 0), (Pixel{10, 20, 30, 40}));

  // 3 x 3 gives 1 x 1 from columns 0-1 and rows 0-1; the third row and column are not read.
  std::vector<Pixel> nine(9, Pixel{255, 255, 255, 255});
  nine[0] = {200, 0, 0, 255};
  nine[1] = {0, 100, 0, 85};
  nine[3] = {0, 0, 0, 0};
  nine[4] = {100, 100, 100, 255};
  const RgbaPicture three = halve_picture(picture_of(3, 3, nine));
  ASSERT_EQ(three.width, 1u);
  ASSERT_EQ(three.height, 1u);
  // S = 595: red (200 * 255 + 100 * 255 + 297) / 595 = 129, green (100 * 85 + 100 * 255 + 297)
  // / 595 = 57, blue (100 * 255 + 297) / 595 = 43, alpha (595 + 2) / 4 = 149.
  EXPECT_EQ(pixel_at(three, 0, 0), (Pixel{129, 57, 43, 149}));

  // Fully transparent: plain averages, alpha 0.
  const RgbaPicture clear = halve_picture(
      picture_of(2, 2, {{1, 2, 3, 0}, {5, 6, 7, 0}, {9, 10, 11, 0}, {13, 14, 16, 0}}));
  EXPECT_EQ(pixel_at(clear, 0, 0), (Pixel{7, 8, 9, 0}));

  // A 5 x 2 picture: 2 x 1; an odd last column is clamped, not read past.
  const RgbaPicture wide = halve_picture(picture_of(5, 2, std::vector<Pixel>(10, {8, 8, 8, 255})));
  EXPECT_EQ(wide.width, 2u);
  EXPECT_EQ(wide.height, 1u);
}

TEST(MipChain, FitsTheLargestSideAndRunsToOnePixel) {
  std::vector<std::uint8_t> pixels(std::size_t{16} * 4 * 4, 255);
  const MipChain chain = build_mip_chain(16, 4, pixels, 8);
  EXPECT_EQ(chain.width, 8u);
  EXPECT_EQ(chain.height, 2u);
  ASSERT_EQ(chain.level_count(), 4u);  // 8x2, 4x1, 2x1, 1x1
  const std::uint32_t sides[4][2] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(chain.levels[i].offset, offset);
    EXPECT_EQ(chain.levels[i].width, sides[i][0]);
    EXPECT_EQ(chain.levels[i].height, sides[i][1]);
    offset += std::uint64_t{sides[i][0]} * sides[i][1] * 4;
  }
  EXPECT_EQ(chain.pixels.size(), offset);

  // A longer buffer is cut to the picture; 1 x 1 is a chain of one; a largest side of 0 ends.
  const MipChain single = build_mip_chain(1, 1, std::vector<std::uint8_t>(12, 7), 0);
  EXPECT_EQ(single.level_count(), 1u);
  EXPECT_EQ(single.pixels, std::vector<std::uint8_t>(4, 7));
}

TEST(AnyPixelNotOpaque, WholePixelsOnly) {
  EXPECT_FALSE(any_pixel_not_opaque(std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}, 4));
  EXPECT_TRUE(any_pixel_not_opaque(std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 254}, 4));
  EXPECT_FALSE(any_pixel_not_opaque(std::vector<std::uint8_t>{1, 2, 3, 255, 0, 0, 0}, 4));
  EXPECT_FALSE(any_pixel_not_opaque({}, 4));
  // Eight bytes a pixel: only each pixel's fourth byte counts.
  EXPECT_FALSE(any_pixel_not_opaque(std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 0}, 8));
}

}  // namespace
}  // namespace velmor::gpu::pack
