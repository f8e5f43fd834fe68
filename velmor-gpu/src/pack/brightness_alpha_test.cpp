// Keying out dark backgrounds: the bright-neighbourhood rule, the brightest-neighbour colour
// near dark pixels, and the share of the brightest with its rounding.
#include "velmor-gpu/src/pack/brightness_alpha.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmor::gpu::pack::test {
namespace {

constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

struct KeyCase {
  std::string_view name;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint32_t> texels;
  std::uint32_t at;        // the texel checked
  std::uint32_t expected;  // its keyed value
};

TEST(AlphaFromBrightness, KeysEachPixelByItsNeighbourhood) {
  const std::uint32_t bright = rgba(100, 100, 0, 255);  // R + G 200, never dark
  const KeyCase cases[] = {
      {"R + G 100 among bright pixels",
       3,
       1,
       {bright, rgba(60, 40, 9, 255), bright},
       1,
       rgba(60, 40, 9, 200)},
      {"R + G 200 caps at 255", 2, 1, {bright, rgba(150, 50, 1, 255)}, 1, rgba(150, 50, 1, 255)},
      {"R + G 20 beside a brightest 300",
       3,
       1,
       {rgba(10, 10, 5, 255), rgba(150, 150, 77, 255), rgba(100, 100, 0, 255)},
       0,
       rgba(150, 150, 77, 0)},
      // A dark pixel beside it, the brightest (216) two to the right: A = 100 / 200.
      {"R + G 116 with a brightest 216",
       4,
       1,
       {rgba(0, 0, 0, 255), rgba(100, 16, 200, 255), rgba(50, 50, 0, 255), rgba(200, 16, 0, 255)},
       1,
       rgba(200, 32, 255, 128)},
      {"a first brightest wins a tie",
       5,
       1,
       {rgba(100, 0, 1, 255), rgba(0, 0, 0, 255), rgba(0, 0, 0, 255), rgba(0, 100, 2, 255),
        rgba(100, 0, 3, 255)},
       2,
       rgba(100, 0, 1, 0)},
      {"a dark spot of dim pixels keeps its own colour",
       2,
       1,
       {rgba(0, 0, 9, 255), rgba(0, 0, 7, 255)},
       0,
       rgba(0, 0, 9, 0)},
      {"dim brightest: its colour, alpha 0",
       2,
       1,
       {rgba(0, 0, 0, 255), rgba(50, 46, 3, 255)},
       1,
       rgba(50, 46, 3, 0)},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> texels = c.texels;
    alpha_from_brightness(std::span<std::uint32_t>(texels), c.width, c.height);
    EXPECT_EQ(texels[c.at], c.expected) << std::hex << texels[c.at];
  }
}

TEST(AlphaFromBrightness, ReadsTheOriginalPictureAndWritesBytesAlike) {
  // Every pixel is judged by the picture as it came: the keyed first pixel (alpha 0) must not
  // make its neighbour's block dark, nor its colour change what the neighbours see.
  const std::vector<std::uint32_t> picture = {rgba(0, 0, 0, 255), rgba(60, 40, 0, 255),
                                              rgba(60, 40, 0, 255)};
  std::vector<std::uint32_t> texels = picture;
  alpha_from_brightness(std::span<std::uint32_t>(texels), 3, 1);
  EXPECT_EQ(texels, (std::vector<std::uint32_t>{rgba(60, 40, 0, 0), rgba(60, 40, 0, 255),
                                                rgba(60, 40, 0, 200)}));

  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t t : picture) {
    for (int c = 0; c < 4; ++c) bytes.push_back(static_cast<std::uint8_t>(t >> (c * 8)));
  }
  alpha_from_brightness(std::span<std::uint8_t>(bytes), 3, 1);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(bytes[i * 4 + c], static_cast<std::uint8_t>(texels[i] >> (c * 8))) << i;
    }
  }
}

}  // namespace
}  // namespace velmor::gpu::pack::test
