// The pure rules of a frame's recording: crops, scissors, fills and the push tables.
#include "velmor-present/src/vulkan/frame_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmor::present::vulkan {
namespace {

// The tolerance absorbs float rounding in the crop sums; the index in the message tells which
// component is off.
void expect_near4(const std::array<float, 4>& got, const std::array<float, 4>& want) {
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6F) << "component " << i;
}

// Made-up handles that are only compared. They differ so that a crop carrying the wrong set is
// noticed.
const auto SURFACE_SET = reinterpret_cast<VkDescriptorSet>(std::uintptr_t{0x51});
const auto IMAGE_SET = reinterpret_cast<VkDescriptorSet>(std::uintptr_t{0x1A});

// Fills just the fields that screen_source_crop() reads from an image.
ScreenImage image_of(std::uint32_t w, std::uint32_t h) {
  ScreenImage image;
  image.width = w;
  image.height = h;
  image.set = IMAGE_SET;
  return image;
}

TEST(ScreenSourceCrop, OwnImageIsWholeOrInsetByHalfATexel) {
  const PreparedPicture own{PreparedPicture::Kind::own_image};
  const ScreenImage image = image_of(400, 240);

  const SourceCrop whole = screen_source_crop(own, image, SURFACE_SET, {0, 0, 1, 1});
  EXPECT_TRUE(whole.usable);
  EXPECT_EQ(whole.set, IMAGE_SET);
  expect_near4(whole.area, {0, 0, 1, 1});
  expect_near4(whole.bounds, {0, 0, 1, 1});

  // The inset is 0.5 / 400 = 0.00125 across and 0.5 / 240 = 0.0020833 down, so x may run from
  // 0.00125 to 0.5 - 0.00125 = 0.49875.
  const SourceCrop left = screen_source_crop(own, image, SURFACE_SET, {0, 0, 0.5F, 1});
  expect_near4(left.area, {0, 0, 0.5F, 1});
  expect_near4(left.bounds, {0.00125F, 0.0020833F, 0.49875F, 0.9979167F});

  // An image with no size yet counts as one texel.
  const SourceCrop empty = screen_source_crop(own, image_of(0, 0), SURFACE_SET, {0, 0, 0.5F, 1});
  // With one texel the inset is 0.5, wider than half the cut, so max x (0 + 0.5 - 0.5 = 0) falls
  // below min x. What counts is that the values stay finite.
  expect_near4(empty.bounds, {0.5F, 0.5F, 0.0F, 0.5F});
}

TEST(ScreenSourceCrop, SurfaceKeepsItsOwnRectangleOrMapsTheSourceWithItsGap) {
  PreparedPicture surface{PreparedPicture::Kind::surface};
  // The area is a position and a size, reaching from 0.25 to 0.75 and from 0 to 0.5; the bounds
  // are corners lying 0.01 inside it.
  surface.area = {0.25F, 0.0F, 0.5F, 0.5F};
  surface.bounds = {0.26F, 0.01F, 0.74F, 0.49F};
  const ScreenImage image = image_of(400, 240);

  const SourceCrop whole = screen_source_crop(surface, image, SURFACE_SET, {0, 0, 1, 1});
  EXPECT_TRUE(whole.usable);
  EXPECT_EQ(whole.set, SURFACE_SET);
  expect_near4(whole.area, surface.area);
  expect_near4(whole.bounds, surface.bounds);

  // The right half starts at 0.25 + 0.5 x 0.5 = 0.5 and is 0.5 x 0.5 = 0.25 wide. Its bounds keep
  // the 0.01 gap: 0.51 and 0.75 - 0.01 = 0.74.
  const SourceCrop right = screen_source_crop(surface, image, SURFACE_SET, {0.5F, 0, 0.5F, 1});
  expect_near4(right.area, {0.5F, 0.0F, 0.25F, 0.5F});
  expect_near4(right.bounds, {0.51F, 0.01F, 0.74F, 0.49F});

  // A default picture is of the kind `nothing`, which yields a crop marked unusable.
  EXPECT_FALSE(screen_source_crop(PreparedPicture{}, image, SURFACE_SET, {0, 0, 1, 1}).usable);
}

TEST(Scissor, OffsetsAndSizesSaturateAndAreCutToTheExtent) {
  constexpr VkExtent2D EXTENT{1280, 720};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    gpu::Rect rect;
    VkRect2D want;
  };
  // A negative offset becomes 0 and NaN counts as 0. 1200.7 truncates to 1200 and leaves 1280 -
  // 1200 = 80 columns. An offset past the edge is kept, but its extent is 0; a negative height
  // also gives 0.
  const Case cases[] = {
      {{10, 20, 300, 400}, {{10, 20}, {300, 400}}},
      {{-10, 0, 1400, 720}, {{0, 0}, {1280, 720}}},
      {{nan, nan, nan, nan}, {{0, 0}, {0, 0}}},
      {{1200.7F, 700, 500, 500}, {{1200, 700}, {80, 20}}},
      {{2000, 800, 10, 10}, {{2000, 800}, {0, 0}}},
      {{3e9F, 3e9F, 5e9F, -4}, {{2147483647, 2147483647}, {0, 0}}},
  };
  for (const Case& c : cases) {
    const VkRect2D got = scissor_of(c.rect, EXTENT);
    EXPECT_EQ(got.offset.x, c.want.offset.x) << c.rect.x;
    EXPECT_EQ(got.offset.y, c.want.offset.y) << c.rect.y;
    EXPECT_EQ(got.extent.width, c.want.extent.width) << c.rect.x << " " << c.rect.width;
    EXPECT_EQ(got.extent.height, c.want.extent.height) << c.rect.y << " " << c.rect.height;
  }
  // The largest floats below 2^31 and 2^32. They must convert exactly, which shows that saturation
  // does not set in too early.
  EXPECT_EQ(saturating_i32(2147483520.0F), 2147483520);
  EXPECT_EQ(saturating_u32(4294967040.0F), 4294967040U);
  EXPECT_EQ(saturating_u32(5e9F), std::numeric_limits<std::uint32_t>::max());
}

TEST(WideFills, EmptyBoxesAreSkippedAndOthersCutToTheExtent) {
  constexpr VkExtent2D EXTENT{1280, 720};
  EXPECT_FALSE(fill_area({0, 0, 0, 720}, EXTENT).has_value());
  EXPECT_FALSE(fill_area({1300, 0, 50, 720}, EXTENT).has_value());
  EXPECT_FALSE(fill_area({-50, 0, 40, 720}, EXTENT).has_value());
  // Columns -10 to 90 leave 90 and rows 600 to 800 leave 120. The offset stays 600 because Vulkan
  // counts rows from the top, where GL's scissor for the same box starts at 0.
  const auto cut = fill_area({-10, 600, 100, 200}, EXTENT);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->offset.x, 0);
  EXPECT_EQ(cut->offset.y, 600);
  EXPECT_EQ(cut->extent.width, 90U);
  EXPECT_EQ(cut->extent.height, 120U);
}

TEST(WideFills, SrgbSurfacesGetLinearColoursAndKeepAlpha) {
  // Red and green take the power curve, while blue at 0.02 lies below 0.04045 and is divided by
  // 12.92. Alpha equals red on purpose: if it were converted too, it would come out as 0.214.
  const std::array<float, 4> grey{0.5F, 0.5F, 0.02F, 0.5F};
  for (const VkFormat format : {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB}) {
    const auto got = fill_colour(grey, format);
    EXPECT_NEAR(got[0], 0.214F, 0.001F);
    EXPECT_NEAR(got[1], 0.214F, 0.001F);
    EXPECT_NEAR(got[2], 0.02F / 12.92F, 1e-6F);
    EXPECT_EQ(got[3], 0.5F);
  }
  // Other formats return the input untouched, so exact equality holds.
  EXPECT_EQ(fill_colour(grey, VK_FORMAT_B8G8R8A8_UNORM), grey);
}

TEST(FrameTables, FilterSlotsAndLayoutKinds) {
  EXPECT_EQ(filter_mode(0), 0);
  // Settings 1 and 2 change places on the way to the shader's mode, and an unknown setting falls
  // back to 0.
  EXPECT_EQ(filter_mode(1), 2);  // sharp
  EXPECT_EQ(filter_mode(2), 1);
  EXPECT_EQ(filter_mode(9), 0);

  EXPECT_EQ(piece_slot(gpu::PICTURE_TOP_LEFT), ScreenSlot::top);
  EXPECT_EQ(piece_slot(gpu::PICTURE_TOP_RIGHT), ScreenSlot::right_eye);
  EXPECT_EQ(piece_slot(gpu::PICTURE_BOTTOM), ScreenSlot::bottom);
  // The combined piece has no slot of its own and falls to the default, the top screen.
  EXPECT_EQ(piece_slot(gpu::PICTURE_TOP_STEREO), ScreenSlot::top);

  for (std::uint8_t k = 0; k <= 5; ++k) EXPECT_EQ(frame_draw(k), FrameDraw::pieces) << int{k};
  // Layout 6 is the only kind that paints the wide boxes before its pieces.
  EXPECT_EQ(frame_draw(6), FrameDraw::wide_then_pieces);  // and no special set
  EXPECT_EQ(frame_draw(7), FrameDraw::pieces);
  EXPECT_EQ(frame_draw(8), FrameDraw::pieces);
  for (std::uint8_t k = 9; k <= 15; ++k) EXPECT_EQ(frame_draw(k), FrameDraw::special) << int{k};

  EXPECT_EQ(special_pipeline(9), PipelineKind::crucible);
  EXPECT_EQ(special_pipeline(10), PipelineKind::chapter);
  for (std::uint8_t k = 11; k <= 15; ++k) EXPECT_EQ(special_pipeline(k), PipelineKind::hub);
  // Kinds 14 and 15 share one canvas, though special_crop() still gives them different values.
  EXPECT_EQ(special_canvas(14), gpu::LayoutKind::FileSelect);
  EXPECT_EQ(special_canvas(15), gpu::LayoutKind::FileSelect);
  EXPECT_EQ(special_canvas(12), gpu::LayoutKind::SoloHub);
}

TEST(FrameTables, StereoNeedsARightEyeAndACombinedMode) {
  EXPECT_TRUE(writes_stereo_set(true, gpu::STEREO_ANAGLYPH));
  EXPECT_TRUE(writes_stereo_set(true, gpu::STEREO_INTERLACED));
  EXPECT_FALSE(writes_stereo_set(false, gpu::STEREO_INTERLACED));
  // Side by side draws the eyes as separate pieces, so it needs no combined set even with a right
  // eye.
  EXPECT_FALSE(writes_stereo_set(true, gpu::STEREO_SIDE_BY_SIDE));
  // Without a right eye the layout gives no stereo piece: the top is the screen program's.
  for (const gpu::LayoutPiece& piece : gpu::ScreenLayout::pieces(
           1280, 720, gpu::LayoutKind::Stacked, 400, false, false, 4, false)) {
    EXPECT_NE(piece.picture, gpu::PICTURE_TOP_STEREO);
  }

  SourceCrop left{true, IMAGE_SET, {0, 0, 1, 1}, {0, 0, 1, 1}};
  // Unlike the left crop, so that a block filled from the wrong eye fails.
  SourceCrop right{true, IMAGE_SET, {0.5F, 0, 0.5F, 1}, {0.51F, 0, 0.99F, 1}};
  // Swapping only sets the flag; the right eye's rectangles stay in their own fields.
  const StereoCrop anaglyph = stereo_crop(left, right, filter_mode(1), gpu::STEREO_ANAGLYPH, true);
  EXPECT_EQ(anaglyph.stereo, 1);
  EXPECT_EQ(anaglyph.swap, 1);
  EXPECT_EQ(anaglyph.mode, 2);
  EXPECT_EQ(anaglyph.right_area, right.area);
  EXPECT_EQ(anaglyph.right_bounds, right.bounds);
  EXPECT_EQ(stereo_crop(left, right, 0, gpu::STEREO_INTERLACED, false).stereo, 2);
  EXPECT_EQ(screen_crop(left, filter_mode(1)).mode, 2);
}

TEST(FrameTables, SpecialBlocksCarryEachProgramsValues) {
  const SourceCrop top{true, IMAGE_SET, {0, 0, 1, 1}, {0, 0, 1, 1}};
  // Eight values unlike the top's, so mixed-up rectangles in the block cannot pass.
  const SourceCrop bottom{true, IMAGE_SET, {0.1F, 0.2F, 0.3F, 0.4F}, {0.2F, 0.3F, 0.4F, 0.5F}};
  DisplaySettings s;
  s.filter = 1;

  s.layout_kind = 9;
  SpecialCrop b = special_crop(top, bottom, s);
  EXPECT_EQ(b.first, s.cursor_x);
  EXPECT_EQ(b.second, s.cursor_opacity);
  EXPECT_EQ(b.third, s.hud_visible);
  EXPECT_EQ(b.mode, 2);
  EXPECT_EQ(b.bot_area, bottom.area);
  EXPECT_EQ(b.bot_bounds, bottom.bounds);

  s.layout_kind = 10;
  b = special_crop(top, bottom, s);
  EXPECT_EQ(b.first, s.title_right);
  // The chapter program uses only the first scalar; the other two must be zero instead of keeping
  // values from layout 9.
  EXPECT_EQ(b.second, 0.0F);
  EXPECT_EQ(b.third, 0);

  struct Hub {
    std::uint8_t kind, weapon_view, pause_view;
    float pad0, pad1;
    std::int32_t layout_kind;
  };
  // The last column is the kind minus 11. Kinds 11 to 13 get no offsets whatever the views are,
  // kind 14 takes its pair from the weapon view, and kind 15 takes its first value from the pause
  // view: 2 gives 2.0 and 0 gives 0.0.
  const Hub hubs[] = {
      {11, 1, 2, 0.0F, 0.0F, 0},  {12, 1, 2, 0.0F, 0.0F, 1},  {13, 1, 2, 0.0F, 0.0F, 2},
      {14, 2, 2, 0.0F, 0.78F, 3}, {14, 3, 2, 4.0F, 0.78F, 3}, {14, 4, 2, 4.0F, -0.8F, 3},
      {14, 5, 2, 4.0F, 0.77F, 3}, {15, 1, 2, 2.0F, 0.0F, 4},  {15, 1, 0, 0.0F, 0.0F, 4},
  };
  for (const Hub& h : hubs) {
    // The same settings object is reused, so every field a row depends on is set again before the
    // block is built.
    s.layout_kind = h.kind;
    s.weapon_view = h.weapon_view;
    s.pause_view = h.pause_view;
    b = special_crop(top, bottom, s);
    EXPECT_EQ(b.first, h.pad0) << int{h.kind} << " " << int{h.weapon_view};
    EXPECT_EQ(b.second, h.pad1) << int{h.kind} << " " << int{h.weapon_view};
    EXPECT_EQ(b.third, h.layout_kind) << int{h.kind};
    EXPECT_EQ(b.mode, 2);
  }
}

}  // namespace
}  // namespace velmor::present::vulkan
