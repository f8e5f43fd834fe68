// Fitting host pictures: cover with crop, fit with white margins, the bilinear rounding, and
// the pictures that leave the frame white.
#include "velmor-core/src/camera/scale_picture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::core::camera {
namespace {

using services::HostPicture;
using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb WHITE{255, 255, 255};

Rgb pixel(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t x,
          std::uint32_t y) {
  const std::size_t p = (std::size_t{y} * width + x) * 3;
  return {rgb[p], rgb[p + 1], rgb[p + 2]};
}

// A 1280 x 720 picture: columns 160-1119 one colour, the sides black.
HostPicture wide_picture(bool crop) {
  HostPicture picture{std::vector<std::uint8_t>(1280 * 720 * 3, 0), 1280, 720, crop};
  for (std::uint32_t y = 0; y < 720; ++y) {
    for (std::uint32_t x = 160; x < 1120; ++x) {
      const std::size_t p = (std::size_t{y} * 1280 + x) * 3;
      picture.rgb[p] = 10;
      picture.rgb[p + 1] = 100;
      picture.rgb[p + 2] = 200;
    }
  }
  return picture;
}

TEST(ScalePicture, ACroppedPictureCoversTheFrameWithItsMiddle) {
  const std::vector<std::uint8_t> out = scale_picture(wide_picture(true), 640, 480);
  ASSERT_EQ(out.size(), 640u * 480u * 3u);
  // s = 1.5 and ox = 160: every sample falls in columns 160-1119, the black sides never show.
  for (std::uint32_t y = 0; y < 480; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x) {
      ASSERT_EQ(pixel(out, 640, x, y), (Rgb{10, 100, 200})) << x << "," << y;
    }
  }
}

TEST(ScalePicture, AFittedPictureLeavesWhiteBarsAboveAndBelow) {
  const std::vector<std::uint8_t> out = scale_picture(wide_picture(false), 640, 480);
  // s = 2 and oy = -120: rows 0-59 and 420-479 lie outside the picture.
  for (std::uint32_t y = 0; y < 480; ++y) {
    const bool bar = y < 60 || y >= 420;
    EXPECT_EQ(pixel(out, 640, 0, y), bar ? WHITE : (Rgb{0, 0, 0})) << y;
    EXPECT_EQ(pixel(out, 640, 320, y), bar ? WHITE : (Rgb{10, 100, 200})) << y;
  }
}

TEST(ScalePicture, SamplesBilinearlyAndRoundsHalvesAwayFromZero) {
  // Two pixels to four: weights 0 (clamped), 0.25, 0.75 and 1 (clamped) on each channel.
  const HostPicture picture{{0, 0, 7, 255, 2, 7}, 2, 1, true};
  const std::vector<std::uint8_t> out = scale_picture(picture, 4, 1);
  const std::vector<std::uint8_t> expected{0, 0, 7, 64, 1, 7, 191, 2, 7, 255, 2, 7};
  EXPECT_EQ(out, expected);
}

TEST(ScalePicture, PicturesWithoutPixelsGiveWhite) {
  const struct {
    const char* what;
    HostPicture picture;
  } cases[] = {
      {"0 x 0", {{}, 0, 0, true}},
      {"no rows", {{1, 2, 3}, 1, 0, false}},
      {"short of its size", {std::vector<std::uint8_t>(2 * 2 * 3 - 1, 0), 2, 2, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scale_picture(c.picture, 3, 2), std::vector<std::uint8_t>(3 * 2 * 3, 255)) << c.what;
  }
  EXPECT_TRUE(scale_picture({{0, 0, 0}, 1, 1, true}, 0, 5).empty());
}

}  // namespace
}  // namespace velmor::core::camera
