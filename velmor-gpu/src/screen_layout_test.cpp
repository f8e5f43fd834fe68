// Screen placement in a 1280x720 window: the named layouts, the wide layout's pieces and
// boxes, and the stereo pieces.
#include "velmor-gpu/src/screen_layout.hpp"

#include <gtest/gtest.h>

#include <bit>

namespace velmor::gpu {
namespace {

// Expected values are written to two decimals, so a hundredth of a pixel is allowed.
constexpr float NEAR = 0.01F;

void expect_rect(const std::array<float, 2>& pos, const std::array<float, 2>& size, Rect want) {
  EXPECT_NEAR(pos[0], want.x, NEAR);
  EXPECT_NEAR(pos[1], want.y, NEAR);
  EXPECT_NEAR(size[0], want.width, NEAR);
  EXPECT_NEAR(size[1], want.height, NEAR);
}

TEST(ScreenLayout, WideWidthIsTheSixteenByNineCanvas) {
  // Compares the bits, since a literal off by one unit in the last place would still pass a
  // tolerance.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(WIDE_WIDTH), 0x43D55555u);
}

TEST(ScreenLayout, NamedLayoutsInA1280x720Window) {
  struct Case {
    LayoutKind kind;
    bool integer;
    Rect top, bottom;
  };
  // Fitted with a 400-wide top screen. LargeTop has s = 1280 / 560 = 2.2857, so its bottom screen
  // is 320 * 1.142857 = 365.71 wide. BottomOverTop has s = 3, and its bottom screen starts at 40 +
  // (1200 - 864) / 2 = 208.
  const Case cases[] = {
      {LayoutKind::Stacked, false, {340, 0, 600, 360}, {400, 360, 480, 360}},
      {LayoutKind::LargeTop,
       false,
       {0, 85.71F, 914.29F, 548.57F},
       {914.29F, 360, 365.71F, 274.29F}},
      {LayoutKind::BottomOverTop, true, {40, 0, 1200, 720}, {208, 36, 864, 648}},
      {LayoutKind::Fuse, false, {11, 74, 684, 573}, {707, 270, 563, 422}},
      {LayoutKind::SideBySide,
       false,
       {0, 146.67F, 711.11F, 426.67F},
       {711.11F, 146.67F, 568.89F, 426.67F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const auto l = ScreenLayout::compute(1280, 720, c.kind, 400.0F, c.integer);
    EXPECT_TRUE(l.top_shown && l.bottom_shown);
    expect_rect(l.top_position, l.top_size, c.top);
    expect_rect(l.bottom_position, l.bottom_size, c.bottom);
  }
  // The single-screen kinds must leave the other screen's flag unset.
  const auto top_only = ScreenLayout::compute(1280, 720, LayoutKind::TopOnly, 400.0F, false);
  EXPECT_TRUE(top_only.top_shown);
  EXPECT_FALSE(top_only.bottom_shown);
  const auto bottom_only = ScreenLayout::compute(1280, 720, LayoutKind::BottomOnly, 400.0F, false);
  EXPECT_FALSE(bottom_only.top_shown);
  EXPECT_TRUE(bottom_only.bottom_shown);
}

TEST(ScreenLayout, IntegerScaleBelowOneIsKept) {
  // min(200 / 400, 240 / 240) = 0.5, which leaves (240 - 120) / 2 = 60 above the picture.
  const auto l = ScreenLayout::compute(200, 240, LayoutKind::TopOnly, 400.0F, true);
  EXPECT_FLOAT_EQ(l.top_size[0], 200.0F);  // s = 0.5, not floored to 0
  EXPECT_FLOAT_EQ(l.top_size[1], 120.0F);
  EXPECT_FLOAT_EQ(l.top_position[1], 60.0F);
}

TEST(ScreenLayout, FusePiecesAndBoxes) {
  const auto pieces =
      ScreenLayout::pieces(1280, 720, LayoutKind::Fuse, 400.0F, false, false, STEREO_OFF, false);
  ASSERT_EQ(pieces.size(), 4u);
  // Exact comparison works because the Fuse geometry is rounded to whole pixels. Here s = 3, so x
  // = round(10.5) = 11 also pins halves going away from zero.
  EXPECT_EQ(pieces[0].destination, (Rect{11, 74, 684, 573}));
  EXPECT_EQ(pieces[1].destination, (Rect{707, 29, 563, 39}));
  EXPECT_EQ(pieces[2].destination, (Rect{707, 69, 563, 200}));
  EXPECT_EQ(pieces[3].destination, (Rect{707, 270, 563, 422}));
  EXPECT_EQ(pieces[0].source, (Rect{0, 0, 0.63F, 0.87916666F}));
  EXPECT_EQ(pieces[2].source, (Rect{0.635F, 0, 0.365F, 0.21666667F}));
  EXPECT_EQ(pieces[3].picture, PICTURE_BOTTOM);

  const auto boxes = ScreenLayout::wide_pieces(1280, 720, false);
  EXPECT_EQ(boxes[0].rect, (Rect{0, 0, 1280, 720}));
  // The divider is max(round(1.05), 1) = 1 wide and starts at 700.5 - 0.5 = 700.
  EXPECT_EQ(boxes[1].rect, (Rect{700, 30, 1, 660}));
  EXPECT_EQ(boxes[2].rect, (Rect{10, 73, 686, 575}));
  // The column is 663 high from y = 29; a border of 1 on each side gives 28 and 665.
  EXPECT_EQ(boxes[3].rect, (Rect{706, 28, 565, 665}));
  EXPECT_EQ(boxes[0].colour, (std::array<float, 4>{0.065F, 0.072F, 0.095F, 1.0F}));
  EXPECT_EQ(boxes[3].colour, (std::array<float, 4>{0.45F, 0.39F, 0.25F, 1.0F}));
}

TEST(ScreenLayout, StereoSideBySideWithAndWithoutSwap) {
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap);
    // Each half is 640 wide, so s = min(1.6, 1.5) = 1.5 and the 600-pixel top screen starts at 20.
    // The second eye's pieces are the same ones moved right by 640.
    const auto p =
        ScreenLayout::pieces(1280, 720, LayoutKind::Stacked, 400.0F, false, swap, 2, true);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].destination, (Rect{20, 0, 600, 360}));
    EXPECT_EQ(p[1].destination, (Rect{80, 360, 480, 360}));
    EXPECT_EQ(p[2].destination, (Rect{660, 0, 600, 360}));
    EXPECT_EQ(p[3].destination, (Rect{720, 360, 480, 360}));
    // Swapping exchanges only the top pictures; the rectangles and the bottom pieces stay as they
    // are.
    EXPECT_EQ(p[0].picture, swap ? PICTURE_TOP_RIGHT : PICTURE_TOP_LEFT);
    EXPECT_EQ(p[2].picture, swap ? PICTURE_TOP_LEFT : PICTURE_TOP_RIGHT);
    EXPECT_EQ(p[1].picture, PICTURE_BOTTOM);
    EXPECT_EQ(p[3].picture, PICTURE_BOTTOM);
  }
}

TEST(ScreenLayout, StereoModesChooseThePictures) {
  // Inactive stereo shows the left image in every mode.
  for (std::uint8_t mode = 0; mode <= 4; ++mode) {
    // Eye swapping is on here, so a right picture would show up if the swap were applied without
    // active stereo.
    for (const auto& piece :
         ScreenLayout::pieces(1280, 720, LayoutKind::Stacked, 400.0F, false, true, mode, false)) {
      EXPECT_NE(piece.picture, PICTURE_TOP_RIGHT);
      EXPECT_NE(piece.picture, PICTURE_TOP_STEREO);
    }
  }
  // Both eyes share one rectangle in this mode, hence two pieces rather than four.
  const auto anaglyph =
      ScreenLayout::pieces(1280, 720, LayoutKind::Stacked, 400.0F, false, false, 1, true);
  ASSERT_EQ(anaglyph.size(), 2u);
  EXPECT_EQ(anaglyph[0].picture, PICTURE_TOP_STEREO);
  const auto off =
      ScreenLayout::pieces(1280, 720, LayoutKind::Stacked, 400.0F, false, false, 0, true);
  // The mode wins over active stereo: switched off, it still shows the left eye alone.
  EXPECT_EQ(off[0].picture, PICTURE_TOP_LEFT);

  // Half side by side: the whole-window layout squeezed into each half.
  const auto half =
      ScreenLayout::pieces(1280, 720, LayoutKind::TopOnly, 400.0F, false, false, 3, true);
  ASSERT_EQ(half.size(), 2u);
  // The full layout has s = 3 with the top at x = 40, width 1200. Only x and width are halved, so
  // the height stays 720.
  EXPECT_EQ(half[0].destination, (Rect{20, 0, 600, 720}));
  EXPECT_EQ(half[1].destination, (Rect{660, 0, 600, 720}));
  EXPECT_EQ(half[1].picture, PICTURE_TOP_RIGHT);

  const auto fuse =
      ScreenLayout::pieces(1280, 720, LayoutKind::Fuse, 400.0F, false, false, 4, true);
  ASSERT_EQ(fuse.size(), 4u);
  // Pieces cut from the top screen all carry the combined picture, strips included; the bottom
  // piece keeps its own.
  EXPECT_EQ(fuse[0].picture, PICTURE_TOP_STEREO);
  EXPECT_EQ(fuse[2].picture, PICTURE_TOP_STEREO);
  EXPECT_EQ(fuse[3].picture, PICTURE_BOTTOM);
  const auto fuse_sbs =
      ScreenLayout::pieces(1280, 720, LayoutKind::Fuse, 400.0F, false, false, 2, true);
  // Four pieces for each eye.
  EXPECT_EQ(fuse_sbs.size(), 8u);

  EXPECT_EQ(
      ScreenLayout::pieces(1280, 720, LayoutKind::TopOnly, 400.0F, false, false, 0, false).size(),
      1u);
  // With the top screen absent, the bottom piece must come first in the list.
  const auto bottom =
      ScreenLayout::pieces(1280, 720, LayoutKind::BottomOnly, 400.0F, false, false, 0, false);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom[0].picture, PICTURE_BOTTOM);
}

}  // namespace
}  // namespace velmor::gpu
