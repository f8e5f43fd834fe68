// A fill's bookkeeping without a device: the period check, clear values and the drawn rows left.
#include "velmor-vulkan/src/renderer/fill_tracking.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velmor::vulkan::renderer {
namespace {

// Exercises the fill helpers on plain bytes and a Surface filled in by hand, with no Vulkan
// device. The period test uses 14 bytes whose last two break the pattern, which shows that they
// are not looked at. The clear values are compared exactly, since the expected numbers go through
// the same divisions as the code. The row cases each start from a new surface, because the update
// changes it in place.
TEST(FillTracking, OnlyTheFirst12BytesMustRepeat) {
  const std::vector<std::uint8_t> twelve = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 9, 9};
  EXPECT_TRUE(repeats_with_period(twelve, 2));
  EXPECT_TRUE(repeats_with_period(twelve, 4));
  // Period 3 fails at index 3, where 2 meets the 1 at index 0; period 4 passes above as a multiple
  // of 2.
  EXPECT_FALSE(repeats_with_period(twelve, 3));
  const std::vector<std::uint8_t> three = {5, 6, 7, 5, 6, 7, 5, 6};
  EXPECT_TRUE(repeats_with_period(three, 3));
  // Index 4 holds 6 but index 0 holds 5.
  EXPECT_FALSE(repeats_with_period(three, 4));
  EXPECT_TRUE(repeats_with_period(std::vector<std::uint8_t>{1, 2}, 4)) << "shorter than a pixel";
}

TEST(FillTracking, ClearValuesOfDepthAndColourPixels) {
  const std::array<std::uint8_t, 2> d16_top = {0xFF, 0xFF};
  EXPECT_EQ(fill_clear_value(gpu::DepthFormat{2}, d16_top).depthStencil.depth, 1.0f);
  const std::array<std::uint8_t, 2> d16_half = {0x00, 0x80};
  // The ULL suffix keeps the product in 64 bits; 0x8000 times 0xFFFFFF does not fit in 32.
  const std::uint32_t widened = (0x8000ULL * 0xFFFFFF + 0x7FFF) / 0xFFFF;
  EXPECT_EQ(fill_clear_value(gpu::DepthFormat{2}, d16_half).depthStencil.depth,
            static_cast<float>(widened) / 16777215.0f);
  // The low depth byte comes first, so the first three bytes read as 0x123456 and the fourth is
  // the stencil.
  const std::array<std::uint8_t, 4> d24s8 = {0x56, 0x34, 0x12, 0x7F};
  const VkClearValue v = fill_clear_value(gpu::DepthFormat{4}, d24s8);
  EXPECT_EQ(v.depthStencil.depth, static_cast<float>(0x123456) / 16777215.0f);
  EXPECT_EQ(v.depthStencil.stencil, 0x7Fu);
  // Format 3 takes its depth from the same three bytes but leaves the fourth out, so the stencil
  // stays zero.
  EXPECT_EQ(fill_clear_value(gpu::DepthFormat{3}, d24s8).depthStencil.stencil, 0u);
  // Rgb565 0xF800 is pure red; Rgba8 is stored A, B, G, R.
  const std::array<std::uint8_t, 2> red565 = {0x00, 0xF8};
  const VkClearValue red = fill_clear_value(gpu::ColorFormat::Rgb565, red565);
  EXPECT_EQ(red.color.float32[0], 1.0f);
  EXPECT_EQ(red.color.float32[1], 0.0f);
  EXPECT_EQ(red.color.float32[3], 1.0f);
  const std::array<std::uint8_t, 4> rgba8 = {0x00, 0x33, 0x66, 0xFF};
  const VkClearValue c = fill_clear_value(gpu::ColorFormat::Rgba8, rgba8);
  EXPECT_EQ(c.color.float32[0], 1.0f);
  EXPECT_EQ(c.color.float32[1], 0x66 / 255.0f);
  EXPECT_EQ(c.color.float32[2], 0x33 / 255.0f);
  EXPECT_EQ(c.color.float32[3], 0.0f);
}

TEST(FillTracking, DrawnRowsShrinkOnlyAtTheirEnds) {
  struct Case {
    std::string name;
    std::optional<RowRange> dirty;
    std::optional<RowRange> cleared;
    RowRange filled;
    std::optional<RowRange> dirty_after;
    std::optional<RowRange> cleared_after;
  };
  // Ranges exclude their end row. A fill at either end trims the drawn rows, one inside or apart
  // from them leaves them whole, and one over all of them empties the range and leaves the earlier
  // cleared rows as they were. In the merged case [0, 8) and [16, 24) become [0, 24), a single
  // range spanning both. A clean surface records no cleared rows.
  const std::vector<Case> cases = {
      {"inside", RowRange{0, 24}, std::nullopt, {8, 16}, RowRange{0, 24}, RowRange{8, 16}},
      {"over the end", RowRange{0, 24}, std::nullopt, {16, 24}, RowRange{0, 16}, RowRange{16, 24}},
      {"over the start", RowRange{0, 24}, std::nullopt, {0, 8}, RowRange{8, 24}, RowRange{0, 8}},
      {"over all", RowRange{8, 24}, RowRange{0, 8}, {0, 32}, std::nullopt, RowRange{0, 8}},
      {"below", RowRange{16, 24}, std::nullopt, {0, 8}, RowRange{16, 24}, RowRange{0, 8}},
      {"merged", RowRange{0, 32}, RowRange{0, 8}, {16, 24}, RowRange{0, 32}, RowRange{0, 24}},
      {"clean", std::nullopt, std::nullopt, {8, 16}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s;
    s.height = 32;
    s.dirty = c.dirty;
    s.cleared = c.cleared;
    // Starts equal to the drawn rows, so its absence afterwards shows that the update dropped it.
    s.read_watched = c.dirty;
    // Set even for the clean surface, where dropping it is the one visible effect of the fill.
    s.stale = ByteRange{0, 4};
    follow_row_fill(s, c.filled);
    EXPECT_EQ(s.dirty, c.dirty_after);
    EXPECT_EQ(s.cleared, c.cleared_after);
    // Published rows go when the drawn rows change; stale bytes when nothing is left drawn.
    EXPECT_EQ(s.read_watched.has_value(), c.dirty.has_value() && s.dirty == c.dirty);
    EXPECT_EQ(s.stale.has_value(), s.dirty.has_value());
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
