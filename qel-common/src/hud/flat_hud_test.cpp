/*
 * Checks the flat HUD scaling at three levels: the regrouping of vertices, the register test that
 * decides whether a draw is flat, and a real draw through the Gpu with a GameHud layer. The
 * regrouping tests build their input from u, v points of the top target and read the results back
 * in the same coordinates, so the expected numbers can be worked out by hand. The HUD scales are a
 * setting shared by the whole program, so each test sets them before it calls the scaling, and the
 * fixtures put them back to 1 afterwards.
 */
#include "qel-common/src/hud/flat_hud.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "testing/gpu/quiet_hud.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::shader::OutputVertex;

// The position is assigned first because assigning it later would wipe the u, v written into it.
// With z at 0 in each vertex, the depth check never keeps a triangle back.
OutputVertex at(float u, float v, float w = 1) {
  OutputVertex out;
  out.position = {0, 0, 0, w};
  patch_write_back(out, {u, v}, TOP_ROWS);
  return out;
}

// Two triangles over u0-u1 by v0-v1 of the 240 x 400 top target.
std::vector<OutputVertex> rect(float u0, float u1, float v0, float v1) {
  // Vertex 0 is the (u0, v0) corner and vertex 4 the opposite (u1, v1) corner; the tests below
  // rely on these places. Each rectangle takes six vertices, so in a joined list the second starts
  // at 6 and the third at 12.
  return {at(u0, v0), at(u1, v0), at(u0, v1), at(u1, v0), at(u1, v1), at(u0, v1)};
}

std::vector<OutputVertex> join(std::vector<OutputVertex> a, const std::vector<OutputVertex>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The destructor restores the scales even when an ASSERT ends a test early, so no factor leaks
// into the next test.
class FlatHud : public ::testing::Test {
 protected:
  ~FlatHud() override { velmor::gpu::raster::set_hud_scales(1, 1, true); }
};

void expect_point(const OutputVertex& v, float u, float want_v, const char* what) {
  const PatchPoint p = patch_point(v, TOP_ROWS);
  EXPECT_NEAR(p.u, u, 1e-3F) << what;
  EXPECT_NEAR(p.v, want_v, 1e-3F) << what;
}

TEST_F(FlatHud, DrawsThatAreNotFlatOrDoNotMoveAreLeftAlone) {
  velmor::gpu::raster::set_hud_scales(0.5F, 1, true);
  std::vector<OutputVertex> far = rect(10, 30, 20, 60);
  // This w is 0.03 away from 1, past the 0.02 allowed. The other vertices are fine, which shows
  // that one is enough to refuse the draw.
  far[1] = at(30, 20, 1.03F);
  EXPECT_FALSE(hud_scale_groups(std::vector<OutputVertex>{at(10, 20), at(30, 20)}, 0, 1));
  EXPECT_FALSE(hud_scale_groups(far, 0, 1));
  velmor::gpu::raster::set_hud_scales(1, 1, true);
  EXPECT_FALSE(hud_scale_groups(rect(10, 30, 20, 60), 0, 1));  // no factor in force
  // A full-width bar does not move at any factor.
  velmor::gpu::raster::set_hud_scales(0.5F, 1, true);
  // The bar is 360 long in v, at or over the limit of 350, so both its triangles are kept and
  // nothing is returned.
  EXPECT_FALSE(hud_scale_groups(rect(100, 120, 20, 380), 0, 1));
}

TEST_F(FlatHud, CornersScaleAboutTheirCornersAndTheBarKeepsItsSize) {
  velmor::gpu::raster::set_hud_scales(0.5F, 1, true);
  const std::vector<OutputVertex> list =
      join(join(rect(10, 30, 20, 60), rect(10, 30, 340, 380)), rect(100, 120, 20, 380));
  const std::optional<std::vector<OutputVertex>> got = hud_scale_groups(list, 0, 1);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 18U);
  expect_point((*got)[0], 5, 10, "top left about (0, 0)");
  expect_point((*got)[4], 15, 30, "top left about (0, 0)");
  // Measured from v 400: 340 is 60 away, halved to 30, which gives 370.
  expect_point((*got)[6], 5, 370, "top right about (0, 400)");
  expect_point((*got)[10], 15, 390, "top right about (0, 400)");
  expect_point((*got)[12], 100, 20, "bar kept");
  expect_point((*got)[16], 120, 380, "bar kept");
  // The narrowing multiplies the factor along v only.
  const std::optional<std::vector<OutputVertex>> narrowed = hud_scale_groups(list, 0, 0.8F);
  ASSERT_TRUE(narrowed);
  // The corner (30, 60) goes to u 30 x 0.5 = 15 and v 60 x 0.5 x 0.8 = 24.
  expect_point((*narrowed)[4], 15, 24, "top left, narrowed");
}

TEST_F(FlatHud, TheCentreGroupsAnchorAndFactor) {
  struct Case {
    const char* what;
    float hud, reticle;
    std::vector<OutputVertex> list;
    float u, v;  // where the first vertex goes
    bool corner_moves;
  };
  // The reticle: 20 x 20 about (120, 200); a corner element in the list too.
  const std::vector<OutputVertex> reticle = join(rect(110, 130, 190, 210), rect(10, 30, 20, 60));
  // First vertices worked out: the reticle's (110, 190) is 10 from its centre each way, 12 after
  // scaling. The second group's centre 190 snaps to 200, so 155 goes to 200 - 22.5; the third's
  // 170 is too far off, so 135 goes to 170 - 17.5. Both are 120 tall in u, over 100, so they take
  // the HUD scale and not the reticle's.
  const std::vector<Case> cases{
      {"reticle 1.2 alone: only the small centre group", 1, 1.2F, reticle, 108, 188, false},
      {"70 wide at v 190: about v 200", 0.5F, 1, rect(110, 230, 155, 225), 140, 177.5F, true},
      {"70 wide at v 170: about its centre", 0.5F, 1, rect(110, 230, 135, 205), 140, 152.5F, true},
  };
  for (const Case& c : cases) {
    velmor::gpu::raster::set_hud_scales(c.hud, c.reticle, true);
    const std::optional<std::vector<OutputVertex>> got = hud_scale_groups(c.list, 0, 1);
    ASSERT_TRUE(got) << c.what;
    expect_point((*got)[0], c.u, c.v, c.what);
    // Only a list longer than one rectangle has the corner element, at vertex 6. At HUD scale 1 it
    // is copied through, so exact equality holds.
    if (got->size() > 6) {
      EXPECT_EQ((*got)[6] == c.list[6], !c.corner_moves) << c.what;
    }
  }
}

TEST_F(FlatHud, StripsAndFansComeBackAsTriangleLists) {
  velmor::gpu::raster::set_hud_scales(0.5F, 1, true);
  // Strip a, b, c, d: triangles (a, b, c) and (c, b, d).
  const std::vector<OutputVertex> strip{at(10, 20), at(30, 20), at(10, 60), at(30, 60)};
  const std::optional<std::vector<OutputVertex>> got = hud_scale_groups(strip, 1, 1);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 6U);
  const std::vector<std::pair<float, float>> want{{5, 10}, {15, 10}, {5, 30},
                                                  {5, 30}, {15, 10}, {15, 30}};
  for (std::size_t i = 0; i < 6; ++i)
    expect_point((*got)[i], want[i].first, want[i].second, "strip");
  const std::optional<std::vector<OutputVertex>> fan = hud_scale_groups(strip, 2, 1);
  ASSERT_TRUE(fan);
  ASSERT_EQ(fan->size(), 6U);
  // The fan's second triangle starts again at the shared first vertex, (10, 20) halved; in the
  // strip the same place holds c.
  expect_point((*fan)[3], 5, 10, "fan centre");
}

TEST(FlatHudRegisters, TheFlatTexturedDrawTest) {
  struct Case {
    const char* what;
    std::size_t reg;
    std::uint32_t value;
    std::size_t count;
    bool flat;
  };
  const std::vector<Case> cases{
      {"plain", 0, 0, 6, true},
      {"2 vertices", 0, 0, 2, false},
      {"513 vertices", 0, 0, 513, false},
      {"512 vertices", 0, 0, 512, true},
      {"lighting", 0x8F, 1, 6, false},
      {"fog", 0xE0, 5, 6, false},
      {"gas mode", 0xE0, 7, 6, true},
      {"geometry shader", 0x229, 2, 6, false},
      {"the text picture", 0x82, 0x02000080, 6, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> regs(768, 0);
    // Texture 0 is on in each case because the text picture is recognised only with it; register
    // 0x8E stays 0 for the same reason.
    regs[0x80] = 1;
    regs[c.reg] = c.value;
    EXPECT_EQ(PicaRegs(regs).is_flat_textured_draw(c.count), c.flat) << c.what;
  }
}

// Through the layer as the program makes it: a flat corner element at HUD scale 0.5 is drawn
// halved about its corner.
class FlatHudDraw : public velmor::gpu::raster::test::DrawFixture {
 protected:
  ~FlatHudDraw() override { velmor::gpu::raster::set_hud_scales(1, 1, true); }
};

TEST_F(FlatHudDraw, ACornerElementIsDrawnHalvedAboutItsCorner) {
  auto layer = std::make_unique<GameHud>();
  GameHud& hud = *layer;
  gpu.hud = std::move(layer);
  target(240, 400);
  checkerboard(0);
  hud.state().fold_flags = {1, 1, 0, 0};
  hud.state().top_target_known = 1;
  // Copied from the register the draw itself uses, so the layer's top target and the draw's target
  // agree.
  hud.state().top_target[0] = regs()[0x11D];
  velmor::gpu::raster::set_hud_scales(0.5F, 1, true);
  // Window x 200-230 and y 360-390: u 10-40 and v 10-40, halved to 5-20 about (0, 0).
  std::vector<OutputVertex> list;
  quad(list, 200, 360, 230, 390, {1, 1, 1, 1});
  // The halved square covers x 220-235 and y 380-395. The pixels below probe its inside, its last
  // pixel, the column just before it, and a spot of the unscaled square that must now stay empty.
  EXPECT_EQ(draw(list).amount, 15U * 15U);
  EXPECT_NE(pixel(225, 385), 0U);
  EXPECT_NE(pixel(234, 394), 0U);
  EXPECT_EQ(pixel(219, 385), 0U);
  EXPECT_EQ(pixel(205, 365), 0U);
  // At scale 1 nothing moves.
  velmor::gpu::raster::set_hud_scales(1, 1, true);
  EXPECT_EQ(draw(list).amount, 30U * 30U);
}

}  // namespace
}  // namespace qel::hud
