/*
 * Draws the top-screen patches into a 240 x 400 target and checks where the paint lands and what
 * HudState remembers. Tests give positions in u, v, which count back from the far window edges,
 * and the fixture's helpers convert both ways. A typical check clears the target, draws, reduces
 * the painted pixels to a box with painted() and judges it with covers() or nothing(). State
 * carries over between draws in a test, and several tests depend on that order, such as the
 * dissolve and the list scroll. The quad layout is checked apart from any target, on vertices
 * alone.
 */
#include "qel-common/src/hud/patches/top_patches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace qel::hud {
namespace {

using TopVertices = std::vector<velmor::gpu::shader::OutputVertex>;

// How far the bar strip moves along v for one step of intensity. At 3 its vmin is 21.02 - 3 *
// 356.6287 = -1048.87.
constexpr float SPACING = 356.6287F;
constexpr std::array<float, 4> TOP_RED{1, 0, 0, 1};

// Two opposite corners in u, v. painted() returns u0 above u1 when it finds nothing, so the order
// of the corners carries meaning there.
struct TopRect {
  float u0, v0, u1, v1;
};

// The cubic easing the dissolve is expected to follow, running from 0 to 1 for f in 0..1. For f =
// 0.06 it gives 2.88 * 0.0036, about 0.0104.
float smooth(float f) {
  return (3 - 2 * f) * f * f;
}

class TopPatches : public velmor::gpu::raster::test::DrawFixture {
 protected:
  TopPatches() {
    target(240, 400);
    // The register holds the address in units of 8 bytes, hence the shift by 3.
    regs()[0x85] = (velmor::memory::VRAM_BASE + 0x200000) >> 3;
  }
  void texture(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    regs()[0x80] = 1;
    // Width goes in the upper half and height in the lower, the packing the patches compare
    // against. 256 x 32 and 32 x 256 are therefore different textures to them.
    regs()[0x82] = width << 16 | height;
    regs()[0x8E] = format;
  }
  // Two triangles over u0..u1, v0..v1 of the top target.
  void quad_at(TopVertices& out, TopRect r, std::array<float, 4> colour = TOP_RED) const {
    // The corners swap because u and v run against the window axes: the larger u is the left edge.
    // For example, u 100.25..140.75 becomes x 99.25..139.75.
    quad(out, 240 - r.u1, 400 - r.v1, 240 - r.u0, 400 - r.v0, colour);
  }
  // Copies lie exactly on top of each other, so they raise the vertex count without changing the
  // painted area. Five copies give 30 vertices, which matters to patches that choose by count.
  TopVertices quads(TopRect r, std::size_t copies = 1) const {
    TopVertices out;
    for (std::size_t i = 0; i < copies; ++i) quad_at(out, r);
    return out;
  }
  // Decoded colour (red in the low byte) at the pixel whose centre is nearest (u, v).
  std::uint32_t at(float u, float v) {
    // The conversion truncates, so u must lie above 0: at u = 0 the column would be 240, one past
    // the last.
    return pixel(static_cast<std::uint32_t>(240 - u), static_cast<std::uint32_t>(400 - v));
  }
  // Every pixel the decoded colour (red low); Rgba8 stores alpha, blue, green, red.
  void clear_to(std::uint32_t colour) {
    for (std::size_t i = 0; i < 240U * 400U; ++i) {
      for (std::size_t b = 0; b < 4; ++b) {
        // Byte 0 takes the top byte of the colour, so 0xFFFF0000 is stored as FF FF 00 00, opaque
        // blue. Tile order does not matter for a uniform fill.
        vram()[color_offset + 4 * i + b] = static_cast<std::uint8_t>(colour >> (24 - 8 * b));
      }
    }
  }
  // The pixels painted, as a box of centres (u, v): none gives an empty box.
  TopRect painted() {
    // Starting inverted lets the first painted pixel set all four edges.
    TopRect r{1e9F, 1e9F, -1e9F, -1e9F};
    for (std::uint32_t y = 0; y < 400; ++y) {
      for (std::uint32_t x = 0; x < 240; ++x) {
        // Any nonzero pixel counts, opaque black included, so the target has to be cleared to 0
        // before a draw that is measured this way.
        if (pixel(x, y) == 0) continue;
        const float u = 240 - (static_cast<float>(x) + 0.5F);
        const float v = 400 - (static_cast<float>(y) + 0.5F);
        r = {std::min(r.u0, u), std::min(r.v0, v), std::max(r.u1, u), std::max(r.v1, v)};
      }
    }
    return r;
  }
  // The painted pixels are those whose centres lie inside `want` (within a pixel).
  static ::testing::AssertionResult nothing(TopRect got) {
    // Testing u alone is enough, since painted() changes all four edges together.
    if (got.u0 > got.u1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "painted u " << got.u0 << ".." << got.u1;
  }
  // Clipped to the screen's pixel centres.
  static ::testing::AssertionResult covers(TopRect got, TopRect want) {
    // Taking the minimum and maximum first lets a mirrored rectangle through. The limits are the
    // outermost pixel centres, the furthest painted() can report.
    const TopRect w{
        std::max(0.5F, std::min(want.u0, want.u1)), std::max(0.5F, std::min(want.v0, want.v1)),
        std::min(239.5F, std::max(want.u0, want.u1)), std::min(399.5F, std::max(want.v0, want.v1))};
    // Only the extremes are compared, each within one pixel, so a hole inside the box would go
    // unnoticed.
    const bool ok = std::abs(got.u0 - w.u0) <= 1 && std::abs(got.u1 - w.u1) <= 1 &&
                    std::abs(got.v0 - w.v0) <= 1 && std::abs(got.v1 - w.v1) <= 1;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "painted u " << got.u0 << ".." << got.u1 << ", v " << got.v0 << ".." << got.v1
           << "; want u " << w.u0 << ".." << w.u1 << ", v " << w.v0 << ".." << w.v1;
  }

  HudState state;
};

TEST_F(TopPatches, TheOpacityDrawSkipsKeepsOrBlends) {
  // Quarter-pixel corners keep the edges off the pixel centres, so coverage does not hang on the
  // rule for edges that hit a centre.
  const TopRect r{100.25F, 100.25F, 140.75F, 140.75F};
  struct Case {
    float opacity;
    std::uint32_t blend;  // register 0x100
    std::uint32_t want;   // decoded, red low
  };
  // Over blue: nothing, as issued, then half by the blend colour; with blending on the
  // combiner's last stage takes the constant alpha instead.
  const auto half = static_cast<std::uint32_t>(std::lround(255 * (1 - 128.0 / 255)));
  // 0.003 lies under the 0.004 limit and 0.997 over the 0.996 one. At 0.5 the constant is 128,
  // leaving red 128 and blue 255 - 128 = 127.
  for (const Case c : {Case{0.003F, 0, 0xFFFF0000}, Case{0.997F, 0, 0xFF0000FF},
                       Case{0.5F, 0, 0xFF000080 | half << 16}}) {
    SCOPED_TRACE(c.opacity);
    clear_to(0xFFFF0000);
    regs()[0x100] = c.blend;
    (void)draw_with_opacity(*gpu.regs, context, gpu, state, quads(r), c.opacity);
    const std::uint32_t got = at(120, 120);
    // Only the three colours are compared, not the alpha in the top byte.
    for (const int shift : {0, 8, 16}) {
      EXPECT_NEAR((got >> shift) & 0xFF, (c.want >> shift) & 0xFF, 1) << std::hex << got;
    }
    EXPECT_EQ(at(90, 90), 0xFFFF0000U);
  }
}

TEST(IntensityQuads, WholeQuadsReLaidLeftOutOrStretched) {
  const auto vertex = [](float u, float v) {
    velmor::gpu::shader::OutputVertex out;
    patch_write_back(out, {u, v}, TOP_ROWS);
    out.position[3] = 1;
    // Writing back scales x and y by the vertex's own w, so the position is written again once w
    // is 1.
    patch_write_back(out, {u, v}, TOP_ROWS);
    return out;
  };
  const auto quad = [&vertex](TopRect r) {
    return TopVertices{vertex(r.u0, r.v0), vertex(r.u1, r.v0), vertex(r.u1, r.v1),
                       vertex(r.u0, r.v0), vertex(r.u1, r.v1), vertex(r.u0, r.v1)};
  };
  // Scales about u = 44, which lands on 25. For example, u 60 goes to 16 * 0.87741935 + 25, about
  // 39.04.
  const auto mapped = [](float u) { return (u - 44) * 0.87741935F + 25; };
  struct Case {
    const char* name;
    TopRect at;
    float shift;
    std::size_t kept;
    float v_low, v_high;  // of the kept quad
  };
  // The first and third cases differ only in vmin, 140 against 14, and only the first is left out.
  // The shift counts before the choice: 130 + 10 = 140 is left out as well. The stretched quads
  // reach 200.5 from one side and 199.5 from the other, overlapping by one unit around the middle
  // of the 400 rows.
  for (const Case& c : std::vector<Case>{
           {"left out", {60, 140, 100, 260}, 0, 0, 0, 0},
           {"left out after the shift", {60, 130, 100, 250}, 10, 0, 0, 0},
           {"at vmin 14 kept", {60, 14, 100, 260}, 0, 6, 14, 260},
           {"stretched down at vmin 15", {40, 15, 50, 140}, 0, 6, 15, 200.5F},
           {"not stretched at vmin 14", {40, 14, 50, 140}, 0, 6, 14, 140},
           {"stretched up", {40, 260, 50, 385}, 0, 6, 199.5F, 385},
       }) {
    SCOPED_TRACE(c.name);
    TopVertices in = quad(c.at);
    in.push_back(in[0]);  // a trailing vertex is dropped
    const TopVertices out = layout_intensity_quads(in, c.shift);
    ASSERT_EQ(out.size(), c.kept);
    // With nothing kept, the limits below would stay at their starting values and fail for no
    // reason.
    if (c.kept == 0) continue;
    float vl = 1e9F;
    float vh = -1e9F;
    for (const velmor::gpu::shader::OutputVertex& v : out) {
      const PatchPoint p = patch_point(v, TOP_ROWS);
      // Each vertex may sit on either mapped edge, so the check does not depend on vertex order.
      EXPECT_TRUE(std::abs(p.u - mapped(c.at.u0)) < 1e-3F ||
                  std::abs(p.u - mapped(c.at.u1)) < 1e-3F)
          << p.u;
      vl = std::min(vl, p.v);
      vh = std::max(vh, p.v);
    }
    EXPECT_NEAR(vl, c.v_low, 1e-3);
    EXPECT_NEAR(vh, c.v_high, 1e-3);
  }
}

// The bar strip: one quad sets its vmin, 48 more lie with it off the screen, and one band lies
// 1410 below it, on the screen at intensity 3 (v 361) and, at 4, 356.6 higher (v 4.5).
TEST_F(TopPatches, TheStripDissolvesFromOneIntensityToTheNext) {
  texture(128, 64, 12);
  // At n = 3 the band covers v 361.13..381.13 and at n = 4 v 4.50..24.50. The other 49 quads stay
  // far above the screen and paint nothing.
  const auto strip = [this](int n) {
    const float vmin = 21.02F - static_cast<float>(n) * SPACING;
    TopVertices out;
    for (int i = 0; i < 49; ++i) quad_at(out, {130, vmin, 131, vmin + 1});
    quad_at(out, {130.25F, vmin + 1410, 150.75F, vmin + 1430});
    return out;
  };
  // The re-layout moves the band too: 96 * 0.87741935 + 25 is about 109.23, so sampling at the
  // issued u of 140 would miss it.
  const float u = (140 - 44) * 0.87741935F + 25;  // the band's middle, re-laid
  const float at3 = 21.02F - 3 * SPACING + 1420;
  const float at4 = at3 - SPACING;
  const auto red_of = [](std::uint32_t pixel) { return pixel & 0xFF; };

  // The first strip shows no dissolve and sets the tint by its intensity.
  clear_to(0xFF000000);
  (void)draw_patch_7(*gpu.regs, context, gpu, state, strip(3));
  // The strip is at full strength at once, with nothing where intensity 4 would put it.
  EXPECT_EQ(at(u, at3), 0xFF0000FFU);
  EXPECT_EQ(at(u, at4), 0xFF000000U);
  EXPECT_EQ(state.crucible_tint, (std::array<float, 3>{0.14F, 0.03F, 0}));
  {
    // A new state is needed, because the shared one has already settled at 3 and a strip at 1
    // would start a dissolve there.
    HudState first;
    (void)draw_patch_7(*gpu.regs, context, gpu, first, strip(1));
    EXPECT_EQ(first.crucible_tint, (std::array<float, 3>{0.08F, 0.09F, 0.15F}));
  }

  // 3 to 4: the strip at 3 full, the one at 4 at smoothstep(0.06 + 0.055 k), over at k = 17.
  for (int k = 0; k <= 17; ++k) {
    SCOPED_TRACE(k);
    // Each pass clears first, since paint from the step before would hide the blend, and then
    // issues the strip once, which moves the fade on by 0.055.
    clear_to(0xFF000000);
    (void)draw_patch_7(*gpu.regs, context, gpu, state, strip(4));
    const float s = smooth(0.06F + 0.055F * static_cast<float>(k));
    // At k = 16 the fade is 0.94 and s about 0.990, still under the 0.996 limit. At k = 17 it is
    // 0.995 and s about 0.9999, so the new strip is drawn as issued and the old one goes.
    if (k < 17) {
      EXPECT_LT(s, 0.996F);
      EXPECT_EQ(at(u, at3), 0xFF0000FFU);
      EXPECT_NEAR(red_of(at(u, at4)), std::round(255 * s), 1);
    } else {
      EXPECT_EQ(at(u, at3), 0xFF000000U);
      EXPECT_EQ(at(u, at4), 0xFF0000FFU);
    }
  }
  EXPECT_FLOAT_EQ(state.crucible_fade, 0.995F);

  // 4 to 5 to 6 within four strips dissolves from 4, the last settled one.
  (void)draw_patch_7(*gpu.regs, context, gpu, state, strip(5));
  (void)draw_patch_7(*gpu.regs, context, gpu, state, strip(5));
  (void)draw_patch_7(*gpu.regs, context, gpu, state, strip(6));
  // Two strips at 5 are too few to settle, so the source stays 4. The change to 6 starts the fade
  // again at 0.06 and does not carry on from the progress made toward 5.
  EXPECT_EQ(state.crucible_from, 4);
  EXPECT_EQ(state.crucible_to, 6);
  EXPECT_FLOAT_EQ(state.crucible_fade, 0.06F);
  // A strip drawn into another buffer leaves the dissolve alone.
  regs()[0x11D] += 0x1000;
  (void)draw_patch_7(*gpu.regs, context, gpu, state, strip(2));
  // Drawn into the same buffer, a strip at 2 would have made 2 the new goal.
  EXPECT_EQ(state.crucible_to, 6);
  EXPECT_FLOAT_EQ(state.crucible_fade, 0.06F);
}

TEST_F(TopPatches, TheIntensityScreensCornerQuadGoesAndItsBadgeIsParked) {
  texture(256, 128, 9);
  (void)draw_patch_7(*gpu.regs, context, gpu, state, quads({-1.75F, 378.25F, 15.75F, 399.75F}));
  EXPECT_TRUE(nothing(painted()));

  texture(64, 64, 9);
  (void)draw_patch_7(*gpu.regs, context, gpu, state, quads({170.25F, 100.25F, 190.75F, 120.75F}));
  // The badge's centre at v 110.5 is brought to 255, a shift of 144.5. That turns v 100.25..120.75
  // into 244.75..265.25, while u drops by 6. The corner quad painted nothing, so no clearing is
  // needed in between.
  EXPECT_FLOAT_EQ(state.crucible_badge_shift, 255 - 110.5F);
  EXPECT_TRUE(covers(painted(), {164.25F + 0.5F, 245.25F, 184.75F - 0.5F, 265.25F - 0.5F}));
}

// The 120-vertex draw reaching left of the screen becomes two black bands over the full height,
// u -2..25 and 161..242, and eases the tint 11 % toward its colour.
TEST_F(TopPatches, TheSideMasksAreTwoBlackBands) {
  texture(256, 256, 10);
  TopVertices list;
  // Twenty quads make the 120 vertices, and u -5 supplies the reach past the left edge.
  for (int i = 0; i < 20; ++i) quad_at(list, {-5, 100, 100, 200}, {0.5F, 0.2F, 0.1F, 1});
  clear_to(0xFFFFFFFF);
  (void)draw_patch_7(*gpu.regs, context, gpu, state, std::move(list));
  // The samples sit at both ends and inside each band. The checks after the loop cover the columns
  // just outside, which must stay white.
  for (const float u : {0.5F, 10.0F, 24.5F, 161.5F, 200.0F, 239.5F}) {
    for (const float v : {0.5F, 150.0F, 399.5F}) {
      EXPECT_EQ(at(u, v), 0xFF000000U) << u << ", " << v;
    }
  }
  EXPECT_EQ(at(100, 150), 0xFFFFFFFFU) << "the draw itself is not drawn";
  EXPECT_EQ(at(26, 150), 0xFFFFFFFFU);
  EXPECT_EQ(at(160, 150), 0xFFFFFFFFU);
  // The tint starts at 0 here, so one step gives 0.11 * 0.5 = 0.055 for red and 0.11 * 0.1 = 0.011
  // for blue.
  EXPECT_FLOAT_EQ(state.crucible_tint[0], 0.055F);
  EXPECT_FLOAT_EQ(state.crucible_tint[2], 0.011F);
  // The same draw right of u 0 is dropped.
  TopVertices right;
  for (int i = 0; i < 20; ++i) quad_at(right, {5, 100, 100, 200});
  clear_to(0);
  (void)draw_patch_7(*gpu.regs, context, gpu, state, std::move(right));
  EXPECT_TRUE(nothing(painted()));
}

TEST_F(TopPatches, WeaponSubScreensAreReLaid) {
  // 0.9375 * 1280 / 3 is exactly 400, the screen's height. With a factor of -0.8 the mirrored case
  // comes down to v' = 400 - 0.75 v, so v 20 lands on 385.
  const float two_thirds = 1280.0F / 3;
  enum class Shown : std::uint8_t { Gone, AsIssued, Moved };
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint32_t width, height, format;
    std::size_t copies;
    TopRect at;
    Shown shown;
    std::array<float, 6> move;  // (A, ku, B; C, kv, D)
    std::uint8_t panel;
    // The sub-screen expected after the draw. The 30-vertex list icon switches 3 to 4, while 24
    // vertices leave it at 3.
    std::uint8_t kind_after;
  };
  const std::array<float, 6> none{};
  for (const Case& c : std::vector<Case>{
           {"kind 1 L4 at umin 100",
            1,
            64,
            64,
            10,
            1,
            {100, 200.25F, 230.75F, 220.75F},
            Shown::Moved,
            {204.6F, 0.66F, 51.5F, 301.55F, 0.66F, 266},
            0,
            1},
           {"kind 1 L4 at umin 99.9",
            1,
            64,
            64,
            10,
            1,
            {99.9F, 200.25F, 120.75F, 220.75F},
            Shown::Moved,
            {35.1F, 0.72F, 44.8F, 24.2F, 0.72F, 278},
            0,
            1},
           {"kind 1 A4 centre 30, 40 with the panel",
            1,
            256,
            256,
            11,
            1,
            {25, 35, 35, 45},
            Shown::Gone,
            none,
            1,
            1},
           {"kind 1 A4 centre 30, 40 without",
            1,
            256,
            256,
            11,
            1,
            {25, 35, 35, 45},
            Shown::Moved,
            {24, 0.76F, 24, 6.2F, 0.76F, 326 + 5},
            0,
            1},
           {"kind 2 L4 128 x 128 at vmin 21",
            2,
            128,
            128,
            10,
            1,
            {100.25F, 21, 120.75F, 40.75F},
            Shown::Gone,
            none,
            0,
            2},
           {"kind 2 L4 128 x 128 at vmin 20, mirrored",
            2,
            128,
            128,
            10,
            1,
            {100.25F, 20, 120.75F, 40.75F},
            Shown::Moved,
            {92.7F, 0.74F, 118, 0, -0.8F, two_thirds},
            0,
            2},
           {"kind 3 La4 64 x 64 of 30 vertices is a list icon",
            3,
            64,
            64,
            9,
            5,
            {100.25F, 100.25F, 120.75F, 120.75F},
            Shown::Moved,
            {100, 0.58F, 76, 103.1F, 0.58F, 302},
            0,
            4},
           {"kind 3 La4 64 x 64 of 24 vertices",
            3,
            64,
            64,
            9,
            4,
            {100.25F, 100.25F, 120.75F, 120.75F},
            Shown::AsIssued,
            none,
            0,
            3},
       }) {
    SCOPED_TRACE(c.name);
    clear_to(0);
    // Set again for each case, because a draw can change the kind and the next case must not
    // inherit it.
    state.weapon_select_kind = c.kind;
    state.weapon_panel_shown = c.panel;
    // This is the 5 in the `326 + 5` of the case without the panel. The other moves do not contain
    // it, so it would show up as an error there.
    state.weapon_panel_offset = 5;
    texture(c.width, c.height, c.format);
    regs()[0x40] = 2;  // culls the mirrored quad unless the patch turns culling off
    (void)draw_patch_5(*gpu.regs, context, gpu, state, quads(c.at, c.copies));
    const TopRect got = painted();
    if (c.shown == Shown::Gone) {
      EXPECT_TRUE(nothing(got));
    } else if (c.shown == Shown::AsIssued) {
      // The half-pixel inset turns quad edges into the outermost pixel centres that painted()
      // reports.
      EXPECT_TRUE(covers(got, {c.at.u0 + 0.5F, c.at.v0 + 0.5F, c.at.u1 - 0.5F, c.at.v1 - 0.5F}));
    } else {
      const auto& m = c.move;
      const auto u = [&m](float x) { return (x - m[0]) * m[1] + m[2]; };
      const auto v = [&m](float x) { return 0.9375F * ((x - m[3]) * m[4] + m[5]); };
      // A negative factor swaps which end of v is lower, hence the minimum and maximum.
      const TopRect w{std::min(u(c.at.u0), u(c.at.u1)), std::min(v(c.at.v0), v(c.at.v1)),
                      std::max(u(c.at.u0), u(c.at.u1)), std::max(v(c.at.v0), v(c.at.v1))};
      EXPECT_TRUE(covers(got, {w.u0 + 0.5F, w.v0 + 0.5F, w.u1 - 0.5F, w.v1 - 0.5F}));
    }
    EXPECT_EQ(state.weapon_select_kind, c.kind_after);
  }
}

TEST_F(TopPatches, TheWeaponListScrollsAndNarrows) {
  // The frame must be drawn first, as it sets the scroll that the rows below are placed by.
  state.weapon_select_kind = 4;
  texture(256, 32, 13);
  // The list frame over v -100..70: s = 50.5 x 0.45276, v' = 0.9375 (v + 100 + 0.78 s + 255).
  (void)draw_patch_5(*gpu.regs, context, gpu, state, quads({50.25F, -100, 60.75F, 70}, 5));
  const float s = 50.5F * 0.45276F;
  EXPECT_NEAR(state.weapon_list_scroll, 22.86F, 0.01F);
  EXPECT_EQ(state.weapon_list_active, 1);
  const TopRect frame = painted();
  // The top edge comes out at 0.9375 * (255 + 17.83), about 255.8, while the bottom at about 415
  // is cut off by the screen.
  EXPECT_NEAR(frame.v0, 0.9375F * (255 + 0.78F * s), 1.0F);
  EXPECT_NEAR(0.9375F * (170 + 255 + 0.78F * s), 0.9375F * 442.83F, 0.01F);
  EXPECT_GT(frame.v1, 399);  // 0.9375 x 442.83 lies past the screen

  // Rows: at k 0.62 until one reaches vmin + s = 195, then every row at 0.4.
  const auto row = [s](TopRect r, float k) {
    // For the first row at k 0.62, u 30.25..60.75 becomes about 48.5..67.4. At 0.4 it would be
    // 46.9..59.1, a gap wide enough for covers() to tell the two apart.
    const auto u = [k](float x) { return (x - 23) * k + 44; };
    const auto v = [k, s](float x) { return 0.9375F * ((x + s) * k + 257 + 0.78F * s); };
    return TopRect{u(r.u0) + 0.5F, v(r.v0) + 0.5F, u(r.u1) - 0.5F, v(r.v1) - 0.5F};
  };
  const TopRect first{30.25F, 10.25F, 60.75F, 30.75F};
  clear_to(0);
  (void)draw_patch_5(*gpu.regs, context, gpu, state, quads(first, 2));
  EXPECT_TRUE(covers(painted(), row(first, 0.62F)));
  EXPECT_EQ(state.weapon_list_narrow, 0);
  // Chosen so that vmin + s is exactly 195, the value at which the list turns narrow.
  const TopRect low{30.25F, 195 - s, 60.75F, 200};
  (void)draw_patch_5(*gpu.regs, context, gpu, state, quads(low, 2));
  EXPECT_EQ(state.weapon_list_narrow, 1);
  clear_to(0);
  (void)draw_patch_5(*gpu.regs, context, gpu, state, quads(first, 2));
  // The first row is drawn narrow although its own vmin + s is only about 33, so the flag outlasts
  // the row that set it.
  EXPECT_TRUE(covers(painted(), row(first, 0.4F)));
}

}  // namespace
}  // namespace qel::hud
