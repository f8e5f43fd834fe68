/*
 * Drives shade_fragment one fragment at a time against tiny colour and depth buffers and reads the
 * bytes back, pinning down the order of the tests, what a rejected fragment may still change and
 * how values are truncated. The fixture owns the state and both buffers: a test adjusts the state,
 * calls run and compares the returned counters. The buffers persist between runs, so a second call
 * sees what the first one stored. A separate test sends FragmentPipeline through
 * rasterize_triangles to check that interpolated depth repeats exactly, and a table covers
 * stencil_op by itself.
 */
#include "velmor-gpu/src/raster/fragment_pipeline.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "velmor-gpu/src/raster/tile_raster.hpp"

namespace velmor::gpu::raster {
namespace {

// One fragment at pixel 0 of one-tile colour and depth copies.
class FragmentPipelineTest : public ::testing::Test {
 protected:
  // A default FragmentState writes no channel and leaves the depth buffer unused, so both are
  // switched on here. Depth, stencil and alpha functions stay at TEST_OFF; a test enables only
  // what it examines.
  FragmentPipelineTest() {
    static const std::array<std::uint32_t, 768> zero{};
    s.combiners = TevConfig::compile(zero);  // all-zero stages give the vertex colour
    s.color_write = {true, true, true, true};
    s.depth_access = DEPTH_WRITABLE;
    s.depth_bytes = 4;
    set_depth_bytes(4);
  }
  // Changes the state's byte count and the buffer together, because run builds the depth TileRows
  // from both. The contents are cleared as well: 4 bytes give 64 * 4 = 256 zero bytes.
  void set_depth_bytes(std::uint8_t n) {
    s.depth_bytes = n;
    depth_bytes.assign(64u * n, 0);
  }
  // The counters start at zero on each call, so the result describes this one fragment, while the
  // stored colour and depth carry over.
  FragmentCounters run(float d, Rgba c = {1.0F, 0.5F, 0.25F, 1.0F}) {
    Fragment f;
    f.depth = d;
    f.color = c;
    TileRows color{color_bytes, 4, 0};
    TileRows depth{depth_bytes, s.depth_bytes, 0};
    FragmentCounters counters;
    shade_fragment(s, f, &color, &depth, counters);
    return counters;
  }
  std::uint32_t stored_colour() const {
    return std::uint32_t{color_bytes[0]} | std::uint32_t{color_bytes[1]} << 8 |
           std::uint32_t{color_bytes[2]} << 16 | std::uint32_t{color_bytes[3]} << 24;
  }
  // Lowest byte first. With 4-byte depth the stencil is the top byte of the result, so a check of
  // depth alone masks with 0xFFFFFF.
  std::uint32_t stored_depth() const {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < s.depth_bytes; ++i) v |= std::uint32_t{depth_bytes[i]} << (8 * i);
    return v;
  }

  FragmentState s;
  std::vector<std::uint8_t> color_bytes = std::vector<std::uint8_t>(64 * 4, 0);
  std::vector<std::uint8_t> depth_bytes;
};

// A fragment ends at the first test it fails or is written, so exactly one counter is 1 in each of
// these.
constexpr FragmentCounters written{1, 0, 0, 0};
constexpr FragmentCounters failed_depth{0, 1, 0, 0};
constexpr FragmentCounters failed_stencil{0, 0, 1, 0};
constexpr FragmentCounters failed_alpha{0, 0, 0, 1};

TEST_F(FragmentPipelineTest, WritesColourAndDepth) {
  s.depth_write = true;
  EXPECT_EQ(run(0.5F), written);
  // Bytes A, B, G, R in memory.
  EXPECT_EQ(color_bytes[0], 255);
  // Channels are truncated: 0.25 * 255 = 63.75 gives 63, and 0.5 * 255 = 127.5 gives 127.
  EXPECT_EQ(color_bytes[1], 63);
  EXPECT_EQ(color_bytes[2], 127);
  EXPECT_EQ(color_bytes[3], 255);
  // 0.5 * 0xFFFFFF = 8388607.5, truncated as well.
  EXPECT_EQ(stored_depth(), 8388607u);
}

TEST_F(FragmentPipelineTest, EqualAndLessEqualPassOnTheirOwnDepth) {
  for (const std::uint8_t bytes : std::array<std::uint8_t, 3>{2, 3, 4}) {
    // The incoming depth has to be quantised before it is compared. A value such as 1/3 has no
    // exact 16-bit or 24-bit form, so comparing it unquantised with the stored one would break
    // Equal.
    for (const float d : {0.5F, 0.3F, 0.999F, 1.0F / 3.0F}) {
      SCOPED_TRACE(::testing::Message() << int{bytes} << " bytes, d " << d);
      set_depth_bytes(bytes);
      s.depth_write = true;
      // Function 1 reaches the default of compare and passes, which seeds the buffer. Writing is
      // then turned off so that the following runs all meet the same stored depth.
      s.depth_func = 1;
      ASSERT_EQ(run(d), written);
      s.depth_write = false;
      for (const std::uint8_t func : std::array<std::uint8_t, 3>{2, 5, 7}) {
        s.depth_func = func;
        EXPECT_EQ(run(d), written) << int{func};
      }
      // NotEqual, Less and Greater are the functions that must reject a value equal to the stored
      // one.
      for (const std::uint8_t func : std::array<std::uint8_t, 3>{3, 4, 6}) {
        s.depth_func = func;
        EXPECT_EQ(run(d), failed_depth) << int{func};
      }
    }
  }
  EXPECT_EQ(quantised_depth(0.5F, 2), 32767u);
  EXPECT_EQ(quantised_depth(1.0F, 4), 0xFFFFFFu);
}

TEST_F(FragmentPipelineTest, FailedAlphaChangesNothing) {
  s.stencil_func = 0;  // would fail, and Replace would write
  s.stencil_fail_op = 2;
  s.depth_fail_op = 2;
  s.stencil_ref = 0x5A;
  s.stencil_write_mask = 0xFF;
  s.depth_write = true;
  // The alpha test comes first: 0.75 * 255 = 191 is not below 128, so the fragment ends before the
  // stencil operation could store 0x5A.
  s.alpha_func = 4;  // alpha < 128
  s.alpha_ref = 128;
  EXPECT_EQ(run(0.5F, {1.0F, 1.0F, 1.0F, 0.75F}), failed_alpha);
  EXPECT_EQ(stored_depth(), 0u);
  EXPECT_EQ(stored_colour(), 0u);
  // Truncated, not rounded: 0.5019 * 255 = 127.99 passes Less 128.
  EXPECT_EQ(run(0.5F, {1.0F, 1.0F, 1.0F, 0.5019F}), failed_stencil);
  // This fragment got as far as the stencil test, whose fail operation replaced the stored 0 with
  // the reference.
  EXPECT_EQ(depth_bytes[3], 0x5A);
}

TEST_F(FragmentPipelineTest, StencilChangesWhenDepthFails) {
  depth_bytes[0] = depth_bytes[1] = depth_bytes[2] = 0;  // stored depth 0
  depth_bytes[3] = 0xF0;
  s.depth_func = 4;  // Less: fails against 0
  s.depth_write = true;
  s.stencil_func = 2;  // Equal
  // Both sides are masked before comparing: 0x30 & 0x30 equals 0xF0 & 0x30, so the stencil passes
  // and the depth test decides which operation runs.
  s.stencil_ref = 0x30;
  s.stencil_mask = 0x30;
  s.depth_fail_op = 3;  // IncrementSaturate
  s.depth_pass_op = 1;
  s.stencil_write_mask = 0x0F;
  EXPECT_EQ(run(0.5F), failed_depth);
  // Only the masked bits change: 0xF0 + 1 = 0xF1 under mask 0x0F.
  EXPECT_EQ(depth_bytes[3], 0xF1);
  EXPECT_EQ(stored_depth() & 0xFFFFFF, 0u);
  EXPECT_EQ(stored_colour(), 0u);

  // The stencil, now 0xF1, still matches because 0xF1 & 0x30 = 0x30. With the depth passing,
  // depth_pass_op applies instead of depth_fail_op.
  s.depth_func = 1;
  EXPECT_EQ(run(0.5F), written);
  EXPECT_EQ(depth_bytes[3], 0xF0);  // Zero under mask 0x0F
  EXPECT_EQ(stored_depth() & 0xFFFFFF, 8388607u);
}

TEST_F(FragmentPipelineTest, ThreeByteDepthHasNoStencil) {
  set_depth_bytes(3);
  s.stencil_func = 2;  // Equal against a stencil read as 0
  s.stencil_ref = 0;
  s.stencil_mask = 0xFF;
  s.stencil_write_mask = 0xFF;
  s.depth_pass_op = 5;          // Invert would write 0xFF
  // The 64 pixels of 3 bytes end at index 191, so this byte gets index 192. run creates its
  // TileRows afterwards, so a reallocation here leaves no stale view.
  depth_bytes.push_back(0x77);  // the next byte stays
  EXPECT_EQ(run(0.25F), written);
  EXPECT_EQ(depth_bytes[192], 0x77);
  EXPECT_EQ(stored_depth(), 0u);  // no depth write asked
}

TEST_F(FragmentPipelineTest, ReadOnlyDepthTestsButWritesNothing) {
  s.depth_access = DEPTH_READ_ONLY;
  s.depth_write = true;  // cannot happen from the registers; still nothing is written
  s.depth_func = 6;      // Greater than the stored 0
  s.stencil_func = 1;
  s.depth_pass_op = 2;
  s.stencil_ref = 9;
  s.stencil_write_mask = 0xFF;
  EXPECT_EQ(run(0.5F), written);
  // The top byte is part of this value, so one comparison shows that neither depth nor the stencil
  // reference 9 was stored.
  EXPECT_EQ(stored_depth(), 0u);
  // The stored depth is still 0, and 0 > 0 fails: the test itself keeps working on a read-only
  // buffer.
  EXPECT_EQ(run(0.0F), failed_depth);
}

TEST_F(FragmentPipelineTest, PartialChannelMasksKeepStoredChannels) {
  color_bytes[0] = 0x11;  // A
  color_bytes[1] = 0x22;  // B
  color_bytes[2] = 0x33;  // G
  color_bytes[3] = 0x44;  // R
  // The flags run R, G, B, A but memory runs A, B, G, R, so enabling R and B changes bytes 3 and
  // 1.
  s.color_write = {true, false, true, false};
  EXPECT_EQ(run(0.5F, {1.0F, 1.0F, 1.0F, 1.0F}), written);
  EXPECT_EQ(color_bytes[0], 0x11);
  EXPECT_EQ(color_bytes[1], 0xFF);
  EXPECT_EQ(color_bytes[2], 0x33);
  EXPECT_EQ(color_bytes[3], 0xFF);
}

TEST_F(FragmentPipelineTest, LogicOpActsOnAlpha) {
  color_bytes[0] = 0x0F;  // stored alpha
  s.logic_op = 11;        // Xor
  EXPECT_EQ(run(0.5F, {0.0F, 0.0F, 0.0F, 1.0F}), written);
  // Alpha 1.0 becomes 0xFF, and 0xFF ^ 0x0F = 0xF0.
  EXPECT_EQ(color_bytes[0], 0xF0);
}

TEST_F(FragmentPipelineTest, BlendOnBytes) {
  color_bytes[3] = 200;  // stored R
  s.blend.alpha_equation = 0;
  s.blend.rgb_equation = 0;
  s.blend.src_rgb = BlendFactor::One;
  s.blend.dst_rgb = BlendFactor::One;
  EXPECT_EQ(run(0.5F, {0.5F, 0.0F, 0.0F, 1.0F}), written);
  EXPECT_EQ(color_bytes[3], 255);  // 127 + 200, limited
}

TEST_F(FragmentPipelineTest, FogLeavesAlphaAndComesAfterTheAlphaTest) {
  FogLut lut;  // every entry 0: the fog colour alone
  s.fog.mode = 0;
  // The fog colour is in byte units, not 0 to 1: 10.0 ends up as byte 10. The state only points to
  // the table, so lut must outlive the runs.
  s.fog.color = {10.0F, 20.0F, 30.0F};
  s.fog.lut = &lut;
  EXPECT_EQ(run(0.5F, {1.0F, 1.0F, 1.0F, 0.5F}), written);
  EXPECT_EQ(color_bytes[3], 10);
  EXPECT_EQ(color_bytes[2], 20);
  EXPECT_EQ(color_bytes[1], 30);
  EXPECT_EQ(color_bytes[0], 127);
  // Alpha 0.5 truncates to 127, and 127 > 127 is false.
  s.alpha_func = 6;  // alpha > 127 fails on the fragment's own alpha
  s.alpha_ref = 127;
  EXPECT_EQ(run(0.5F, {1.0F, 1.0F, 1.0F, 0.5F}), failed_alpha);
}

TEST_F(FragmentPipelineTest, NoColourCopyCountsNothing) {
  Fragment f;
  FragmentCounters counters;
  // With all tests off this fragment would normally count as written; without a colour copy it
  // must leave every counter at zero.
  shade_fragment(s, f, nullptr, nullptr, counters);
  EXPECT_EQ(counters, FragmentCounters{});
}

// The pipeline as the rasteriser's stage: a quad redrawn at its own depth with Equal writes every
// pixel again.
TEST(FragmentPipelineStage, RedrawAtTheSameDepthPassesEqual) {
  constexpr std::uint32_t W = 64, H = 64;
  static const std::array<std::uint32_t, 768> zero{};
  FragmentState s;
  s.combiners = TevConfig::compile(zero);
  s.color_write = {true, true, true, true};
  s.target = DrawTarget{0, ColorFormat::Rgba8, W, H, 0, 0, W, H};
  s.depth_map = DepthMap{.scale = 1.0F, .offset = 0.0F, .w_buffer = false};
  s.depth_access = DEPTH_WRITABLE;
  s.depth_bytes = 4;
  s.depth_write = true;
  // Depth slopes from 0.3 at x = 0 to 0.62 at x = 64, so it differs from column to column. A flat
  // quad would hide interpolation that does not repeat exactly.
  const auto corner = [](float x, float y) {
    Screen v;
    v.x = x;
    v.y = y;
    v.z = 0.3F + x / 200.0F;
    v.inv_w = 1.0F;
    v.color = {1.0F, 1.0F, 1.0F, 1.0F};
    return v;
  };
  // The triangles share the diagonal from (0, 0) to (64, 64). The exact count of 64 * 64 = 4096
  // below holds only if no pixel on it is missed or drawn twice.
  const std::vector<ScreenTriangle> quad{
      ScreenTriangle{{corner(0, 0), corner(64, 0), corner(64, 64)}},
      ScreenTriangle{{corner(0, 0), corner(64, 64), corner(0, 64)}}};
  {
    std::vector<std::uint8_t> color(W * H * 4), depth(W * H * 4);
    TileRows c{color, 4, 0};
    TileRows d{depth, 4, 0};
    FragmentCounters first;
    s.depth_func = 1;
    rasterize_triangles(&c, &d, quad, 0, H, raster_setup(s), FragmentPipeline{&s}, first);
    EXPECT_EQ(first.pixels_written, W * H);
    FragmentCounters again;
    // FragmentPipeline keeps a pointer to the state, so the new function takes effect without
    // rebuilding anything else. A pixel whose depth came out one step different would now count as
    // a depth failure.
    s.depth_func = 2;
    rasterize_triangles(&c, &d, quad, 0, H, raster_setup(s), FragmentPipeline{&s}, again);
    EXPECT_EQ(again, (FragmentCounters{W * H, 0, 0, 0}));
  }
}

TEST(StencilOps, Table) {
  struct Case {
    std::uint8_t op;
    std::uint8_t old;
    std::uint8_t expected;
  };
  // Operations 3 and 4 stop at the ends of the range, so 255 stays 255 and 0 stays 0. Operations 6
  // and 7 wrap instead, 255 to 0 and 0 to 255.
  for (const Case c :
       {Case{0, 7, 7}, Case{1, 7, 0}, Case{2, 7, 0x42}, Case{3, 255, 255}, Case{3, 7, 8},
        Case{4, 0, 0}, Case{4, 7, 6}, Case{5, 0x0F, 0xF0}, Case{6, 255, 0}, Case{7, 0, 255}}) {
    EXPECT_EQ(stencil_op(c.op, c.old, 0x42), c.expected) << int{c.op} << " on " << int{c.old};
  }
}

}  // namespace
}  // namespace velmor::gpu::raster
