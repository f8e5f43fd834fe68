// Window rectangles as GL's rectangles, and the wide layout's fills as scissors.
#include "velmor-present/src/gl/gl_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmor::present::gl {
namespace {

// The upper saturation limit that the out-of-range rows below expect.
constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();

TEST(GlViewport, FromTheTopLeftTruncatedAndSaturated) {
  struct Case {
    gpu::Rect rect;
    std::uint32_t window_height;
    GlRect expected;
  };
  const float nan = std::nanf("");
  // GL's y is the window height minus the rectangle's bottom edge: 200 - (10 + 100) = 90. The
  // third row shows that the flip comes before the truncation: 200 - 100.75 is 99.25 and gives 99,
  // where truncated inputs would give 200 - 0 - 100 = 100.
  const Case cases[] = {
      {{0, 10, 400, 100}, 200, {0, 90, 400, 100}},
      {{0, 0, 400, 240}, 480, {0, 240, 400, 240}},
      {{12.9F, 0.5F, 99.99F, 100.25F}, 200, {12, 99, 99, 100}},
      // A piece reaching past the window's foot starts below GL's origin.
      {{-3.5F, 150, 40, 100}, 200, {-3, -50, 40, 100}},
      {{nan, nan, 10, nan}, 200, {0, 0, 10, 0}},
      {{3e9F, 0, 5e9F, 10}, 200, {MAX, 190, MAX, 10}},
      {{-3e9F, 0, 10, 10}, 200, {std::numeric_limits<std::int32_t>::min(), 190, 10, 10}},
  };
  for (const Case& c : cases) {
    // The rows share one assertion, so the trace tells which rectangle failed.
    SCOPED_TRACE(::testing::Message()
                 << c.rect.x << ", " << c.rect.y << ", " << c.rect.width << ", " << c.rect.height);
    EXPECT_EQ(viewport_of(c.rect, c.window_height), c.expected);
  }
}

TEST(GlFills, OutsideIsSkippedAndAStraddlingBoxIsCutAtTheEdge) {
  // Starts right of the 1280 columns; the next three end at x = -10, start on the first row below
  // the window, and have no width.
  EXPECT_FALSE(fill_box({1300, 0, 50, 720}, 1280, 720).has_value());
  EXPECT_FALSE(fill_box({-50, 0, 40, 720}, 1280, 720).has_value());
  EXPECT_FALSE(fill_box({0, 720, 100, 10}, 1280, 720).has_value());
  EXPECT_FALSE(fill_box({0, 0, 0, 720}, 1280, 720).has_value());
  struct Case {
    gpu::Rect rect;
    GlRect scissor;
  };
  // The edges are cut and truncated, then y is flipped. In the last row 200.4 to 231.3 becomes
  // rows 200 to 231, so the height is 31 although 30.9 alone would truncate to 30, and y is 720 -
  // 231 = 489.
  const Case cases[] = {
      {{-10, 600, 100, 200}, {0, 0, 90, 120}},         // past the left and the foot
      {{1200, -20, 200.7F, 60}, {1200, 680, 80, 40}},  // past the right and the top
      {{100.6F, 200.4F, 50, 30.9F}, {100, 489, 50, 31}},
  };
  for (const Case& c : cases) {
    const auto box = fill_box(c.rect, 1280, 720);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(scissor_of(*box, 720), c.scissor);
  }
}

TEST(GlCropBounds, HalfATexelInsideThePicture) {
  const auto b = texel_bounds(400, 240);
  EXPECT_FLOAT_EQ(b[0], 0.5F / 400);
  EXPECT_FLOAT_EQ(b[1], 0.5F / 240);
  EXPECT_FLOAT_EQ(b[2], 1.0F - 0.5F / 400);
  EXPECT_FLOAT_EQ(b[3], 1.0F - 0.5F / 240);
}

}  // namespace
}  // namespace velmor::present::gl
