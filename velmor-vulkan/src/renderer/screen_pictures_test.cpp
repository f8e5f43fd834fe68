// Screen pictures cut from their surface's picture, and the two kept per screen copy.
#include "velmor-vulkan/src/renderer/screen_pictures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velmor::vulkan::renderer {
namespace {

// A picture of `rows` rows of `pixels` pixels whose every pixel holds its row and column.
SharedPicture numbered_picture(std::uint32_t rows, std::uint32_t pixels) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < pixels; ++x) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8),
                                 static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8)});
    }
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

TEST(ScreenPictures, AWholeScreenIsThePictureItselfAndAnyCutIsItsRectangle) {
  // A 244-pixel column holds 4 rows above the screen's 240.
  const SharedPicture full = numbered_picture(2 * 244, 2 * 400);
  EXPECT_EQ(crop_pixels(full, ScreenCut{244, 400, 0, 400, 244}, 2), full);

  struct Case {
    ScreenCut cut;
    std::uint32_t first_row;
    std::uint32_t first_pixel;
  };
  const Case cases[] = {
      {{244, 400, 0, 400, 240}, 8, 0},    // the rows above the screen go
      {{244, 400, 10, 300, 244}, 0, 20},  // columns from 2 x 10
      {{244, 400, 10, 300, 200}, 88, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_row);
    const SharedPicture cut = crop_pixels(full, c.cut, 2);
    ASSERT_NE(cut, full);
    const std::size_t rows = 2 * c.cut.rows;
    const std::size_t pixels = 2 * c.cut.visible_width;
    ASSERT_EQ(cut->size(), rows * pixels * 4);
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < rows; ++y) {
      for (std::size_t x = 0; x < pixels; ++x) {
        const std::uint8_t* p = cut->data() + (y * pixels + x) * 4;
        const std::size_t row = p[0] | std::size_t{p[1]} << 8;
        const std::size_t column = p[2] | std::size_t{p[3]} << 8;
        if (row != c.first_row + y || column != c.first_pixel + x) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
  // A picture shorter than its cut gives what it has, never more.
  const SharedPicture short_picture = numbered_picture(10, 400);  // rows 4 to 9 of 244
  EXPECT_EQ(crop_pixels(short_picture, ScreenCut{244, 400, 0, 400, 240}, 1)->size(), 6u * 400 * 4);
  EXPECT_EQ(crop_pixels(nullptr, ScreenCut{240, 400, 0, 400, 240}, 1), nullptr);
}

TEST(ScreenPictures, TwoPicturesAreKeptAndFormatsWithoutAlphaAreOpaque) {
  Surface surface;
  surface.screen_copy.emplace();
  ScreenCopy& copy = *surface.screen_copy;
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  keep_screen_picture(copy, 5, bytes, false);
  keep_screen_picture(copy, 7, bytes, true);
  const std::vector<Surface> surfaces = {surface};
  EXPECT_EQ(*captured_pixels(5, surfaces, 0), bytes);
  EXPECT_EQ(*captured_pixels(7, surfaces, 0),
            (std::vector<std::uint8_t>{1, 2, 3, 255, 5, 6, 7, 255}));
  EXPECT_EQ(captured_pixels(7, surfaces, 0), captured_pixels(7, surfaces, 0)) << "shared";
  keep_screen_picture(copy, 9, bytes, false);
  EXPECT_EQ(copy.pictures.size(), 2u);
  EXPECT_FALSE(copy.pictures.contains(5)) << "the oldest goes";
  EXPECT_EQ(captured_pixels(9, surfaces, 0), nullptr) << "the list was copied before";
  EXPECT_EQ(captured_pixels(5, surfaces, 1), nullptr);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
