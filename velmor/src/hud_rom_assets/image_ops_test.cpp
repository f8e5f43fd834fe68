// The artwork's image operations on small pictures whose results are worked out by hand.
#include "velmor/src/hud_rom_assets/image_ops.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace velmor::hud_rom_assets {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Checks each image operation on pictures small or regular enough that the result follows from
// arithmetic. The helpers read, write and fill whole RGBA pixels, so expectations are written as
// colours rather than byte offsets. Where an operation has a limit, such as clipping, a margin of
// 0 or the edge of the grid, the test covers it next to the ordinary case.
Rgba get(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

void set(RgbaImage& image, std::uint32_t x, std::uint32_t y, Rgba c) {
  std::copy(c.begin(), c.end(), image.pixels.begin() + static_cast<long>(image.at(x, y)));
}

RgbaImage filled(std::uint32_t w, std::uint32_t h, Rgba c) {
  RgbaImage image = RgbaImage::blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) set(image, x, y, c);
  }
  return image;
}

TEST(ArtworkImage, BilinearNeverShowsTransparentColour) {
  RgbaImage two = RgbaImage::blank(2, 1);
  set(two, 0, 0, {0, 0, 255, 255});
  set(two, 1, 0, {255, 0, 0, 0});
  // The four samples fall at 0, 0.25, 0.75 and 1 between the two pixels, so the alphas are 255,
  // 191.25, 63.75 and 0 before rounding. The clear red must not tint the blue at any of them.
  const RgbaImage four = resize_bilinear(two, 4, 1);
  const std::vector<Rgba> expected = {
      {0, 0, 255, 255}, {0, 0, 255, 191}, {0, 0, 255, 64}, {0, 0, 0, 0}};
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(get(four, x, 0), expected[x]) << x;
  // At an unchanged size the picture is returned without resampling, so even the red under the
  // clear pixel survives.
  EXPECT_EQ(resize_bilinear(two, 2, 1), two);
  // Shrinking a constant picture keeps it.
  EXPECT_EQ(resize_bilinear(filled(9, 7, {10, 20, 30, 255}), 4, 3),
            filled(4, 3, {10, 20, 30, 255}));
}

TEST(ArtworkImage, CropsCutToThePicture) {
  RgbaImage wide = RgbaImage::blank(640, 360);
  for (std::uint32_t y = 0; y < 360; ++y) {
    // Red and green together hold the column, since 640 columns do not fit one byte; a crop
    // shifted by 256 columns would still be noticed.
    for (std::uint32_t x = 0; x < 640; ++x) {
      set(wide, x, y,
          {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
           static_cast<std::uint8_t>(y), 255});
    }
  }
  // 140 = (640 - 360) / 2 takes the middle square, whose last column is 140 + 359 = 499.
  const RgbaImage square = crop_image(wide, 140, 0, 360, 360);
  ASSERT_EQ(square.width, 360U);
  ASSERT_EQ(square.height, 360U);
  for (const std::uint32_t y : {0U, 179U, 359U}) {
    EXPECT_EQ(get(square, 0, y), get(wide, 140, y));
    EXPECT_EQ(get(square, 359, y), get(wide, 499, y));
  }
  const RgbaImage asked_too_much = crop_image(wide, 140, 0, 700, 400);
  // 640 - 140 = 500 columns are left, and the 400 rows asked for are cut to 360.
  EXPECT_EQ(asked_too_much.width, 500U);
  EXPECT_EQ(asked_too_much.height, 360U);
  EXPECT_EQ(get(asked_too_much, 499, 359), get(wide, 639, 359));
  // Past the picture: 1 x 1 of zero.
  const RgbaImage outside = crop_image(wide, 700, 400, 10, 10);
  EXPECT_EQ(outside, RgbaImage::blank(1, 1));
}

TEST(ArtworkImage, FeatherFadesTowardsTheEdges) {
  const RgbaImage cloud = filled(280, 210, {200, 200, 200, 200});
  const RgbaImage soft = feather_edges(cloud, 24);
  // The nearest edge is 104 pixels away, far beyond the margin of 24, so the alpha of 200 must
  // come through untouched.
  EXPECT_EQ(get(soft, 140, 105), (Rgba{200, 200, 200, 200}));
  // Steps of 31 end exactly on column 279, so the corners are sampled too.
  for (std::uint32_t x = 0; x < 280; x += 31) {
    EXPECT_EQ(get(soft, x, 0)[3], 0) << x;
    EXPECT_EQ(get(soft, x, 209)[3], 0) << x;
  }
  for (std::uint32_t y = 0; y < 210; y += 29) {
    EXPECT_EQ(get(soft, 0, y)[3], 0) << y;
    EXPECT_EQ(get(soft, 279, y)[3], 0) << y;
  }
  // 12 pixels in from the left, in the middle row: half the alpha; colours unchanged.
  EXPECT_EQ(get(soft, 12, 105), (Rgba{200, 200, 200, 100}));
  EXPECT_EQ(feather_edges(cloud, 0), cloud);
}

TEST(ArtworkImage, DrawingOverClipsAndBlends) {
  RgbaImage canvas = filled(4, 2, {0, 0, 200, 255});
  const RgbaImage picture = filled(3, 2, {255, 255, 255, 255});
  draw_image_over(canvas, picture, -2, 0, 0xFFFFFF80);  // half opaque, only column 0 lands
  const float m = 128.0F / 255.0F;
  // On an opaque canvas the blend reduces to this plain mix and the alpha stays 255: blue goes
  // from 200 to 227.6, stored as 228, and red and green from 0 to 128.
  const auto mixed = [m](float c, float s) {
    return static_cast<std::uint8_t>(std::round(c * (1.0F - m) + s * m));
  };
  for (std::uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(get(canvas, 0, y), (Rgba{mixed(0, 255), mixed(0, 255), mixed(200, 255), 255}));
    for (std::uint32_t x = 1; x < 4; ++x) EXPECT_EQ(get(canvas, x, y), (Rgba{0, 0, 200, 255}));
  }
  // Onto a clear canvas a tinted picture keeps its colour times the tint, at its opacity.
  RgbaImage clear = RgbaImage::blank(1, 1);
  // The tint halves red only, 200 x 128 / 255 = 100.4, and its last byte sets the opacity to 64.
  // The colour must not be darkened by that opacity as well.
  draw_image_over(clear, filled(1, 1, {200, 100, 50, 255}), 0, 0, 0x80FFFF40);
  const float a = 64.0F / 255.0F;
  EXPECT_EQ(get(clear, 0, 0),
            (Rgba{static_cast<std::uint8_t>(std::round(200.0F * (128.0F / 255.0F))), 100, 50,
                  static_cast<std::uint8_t>(std::round(a * 255.0F))}));
  // A nearly transparent picture changes nothing.
  RgbaImage kept = filled(1, 1, {1, 2, 3, 4});
  draw_image_over(kept, filled(1, 1, {255, 255, 255, 0}), 0, 0, 0xFFFFFFFF);
  EXPECT_EQ(get(kept, 0, 0), (Rgba{1, 2, 3, 4}));
  draw_image_over(kept, filled(1, 1, {255, 255, 255, 255}), 1, 0, 0xFFFFFFFF);  // off the canvas
  EXPECT_EQ(get(kept, 0, 0), (Rgba{1, 2, 3, 4}));
}

TEST(ArtworkImage, BoxBlurSpreadsAnImpulseOverNineByNine) {
  std::vector<float> grid(BLUR_SIDE * BLUR_SIDE, 0.0F);
  grid[100 * BLUR_SIDE + 50] = 1.0F;
  const std::vector<float> blurred = box_blur_256(grid);
  ASSERT_EQ(blurred.size(), grid.size());
  // The square checked reaches two cells past the blur on each side, so a window that is too wide
  // fails as well as one that is too narrow.
  for (std::size_t y = 94; y <= 106; ++y) {
    for (std::size_t x = 44; x <= 56; ++x) {
      const bool inside = y >= 96 && y <= 104 && x >= 46 && x <= 54;
      // The impulse is shared out over 9 cells in its row and then 9 rows, which leaves 1 / 81 in
      // each.
      EXPECT_NEAR(blurred[y * BLUR_SIDE + x], inside ? 1.0F / 81.0F : 0.0F, 1e-7F) << x << "," << y;
    }
  }
  // At the edge the clamped indices count the edge cell again.
  std::vector<float> corner(BLUR_SIDE * BLUR_SIDE, 0.0F);
  corner[0] = 1.0F;
  // For cell 0 the offsets -4 to 0 all clamp to the corner, so it counts 5 times out of 9 in each
  // direction: 5 / 9 x 5 / 9.
  EXPECT_NEAR(box_blur_256(corner)[0], 25.0F / 81.0F, 1e-6F);
}

}  // namespace
}  // namespace velmor::hud_rom_assets
