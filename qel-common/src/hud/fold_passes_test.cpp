// The fold passes on hand-made shaded lists: what each queues, where its vertices land in the
// top image and the register words it aims there with.
#include "qel-common/src/hud/fold_passes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::shader::OutputVertex;

// In the order the passes take a target: location (0x11D), format (0x117), dimensions (0x11E). The
// long axis is stored less one, so 399 stands for 400.
constexpr std::array<std::uint32_t, 3> FOLD_TOP{0x03000000, 0x00000002, 240 | 399u << 12};
constexpr std::uint32_t FOLD_BOTTOM_FORMAT = 0x00000002;

// A quad of two triangles over columns u0-u1 and rows v0-v1 of the bottom screen.
std::vector<OutputVertex> fold_quad(float u0, float u1, float v0, float v1) {
  std::vector<OutputVertex> out;
  // Each pair is row first, then column. Tests rely on the order: index 0 is the corner (u0, v0),
  // and indices 0, 1, 5, 2 form a strip over the same quad.
  for (const auto [v, u] : std::array<std::array<float, 2>, 6>{
           {{v0, u0}, {v1, u0}, {v1, u1}, {v0, u0}, {v1, u1}, {v0, u1}}}) {
    OutputVertex o;
    // The inverse of the passes' column and row formulas with w = 1: column 250 gives y = 0.5625,
    // which reads back as 250.
    o.position = {v / 120 - 1, u / 160 - 1, -0.5F, 1};
    // With full alpha at the start, the alpha after a pass is the fade factor itself.
    o.color = {1, 1, 1, 1};
    out.push_back(o);
  }
  return out;
}

// A bottom-screen register file textured 64 x 64 Rgba4.
std::vector<std::uint32_t> fold_regs() {
  // 768 words reach past register 0x25E, so the size checks in the panel and backdrop passes hold.
  std::vector<std::uint32_t> r(768, 0);
  // Half sizes of the 240 x 320 screen. The backdrop pass scales these, so its expected viewports
  // start from 120 and 160.
  r[0x41] = to_float24(120);
  r[0x43] = to_float24(160);
  r[0x80] = 1;
  // Neither this size nor the format matches the skipped Etc1 sheets, so the unstretch pass looks
  // at the geometry.
  r[0x82] = 64u << 16 | 64;
  r[0x8E] = TEX_RGBA4;
  r[0x117] = FOLD_BOTTOM_FORMAT;
  r[0x11D] = 0x03040000;
  r[0x11E] = 240 | 319u << 12;
  return r;
}

// A vertex's place in the top image: U along 400, V along 240.
float top_u(const OutputVertex& v) {
  // Undoes `place_in_top`, so expectations can be written in top-image pixels instead of clip
  // coordinates.
  return (v.position[1] / v.position[3] + 1) * 200;
}
float top_v(const OutputVertex& v) {
  return (v.position[0] / v.position[3] + 1) * 120;
}
float max_top_u(const std::vector<OutputVertex>& list) {
  // The list must not be empty, since the found element is dereferenced.
  return top_u(*std::ranges::max_element(list, {}, top_u));
}

// Starts each test with a known top image and the default aspect. The aspect is set through a free
// function and is shared by the whole process, not held in `state`, so the destructor restores it
// for whichever test runs next.
class FoldPasses : public ::testing::Test {
 protected:
  FoldPasses() {
    state.top_target_known = 1;
    state.top_target = FOLD_TOP;
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
  }
  ~FoldPasses() override {
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
  }
  HudState state;
  std::vector<std::uint32_t> regs = fold_regs();
};

TEST_F(FoldPasses, UnstretchQueuesCornersAndLowElementsOnly) {
  struct Case {
    std::string name;
    float u0, u1, v0, v1;
    bool queued;
  };
  // The cases sit close to the limits: a corner must start at column 205 or later, and other
  // elements must reach past row 100. The last one reaches row 200, so only its missing width
  // keeps it out.
  const std::vector<Case> cases{
      {"the upper-right corner", 250, 318, 2, 30, true},
      {"short of row 100 and no corner", 100, 200, 50, 90, false},
      {"the whole screen", 0, 320, 0, 240, false},
      {"a corner too far left", 200, 318, 2, 30, false},
      {"below row 100", 100, 200, 60, 101, true},
      {"no area", 100, 100, 120, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The passes append to their lists, so without clearing, each size would include the earlier
    // cases.
    state.unstretch_draws.clear();
    hud_pass_bottom_unstretch(regs, state, fold_quad(c.u0, c.u1, c.v0, c.v1));
    EXPECT_EQ(state.unstretch_draws.size(), c.queued ? 1u : 0u);
  }
  // The layer's Etc1 sheets are never taken.
  regs[0x82] = 0x00800100;
  // Size and format must both match for the skip. The quad below reaches row 200 and would be
  // queued otherwise.
  regs[0x8E] = TEX_ETC1;
  state.unstretch_draws.clear();
  hud_pass_bottom_unstretch(regs, state, fold_quad(100, 200, 60, 200));
  EXPECT_TRUE(state.unstretch_draws.empty());
}

TEST_F(FoldPasses, UnstretchPlacesCornersAgainstTheFarEndAndCentresTheRest) {
  // The default aspect gives a squeeze of 1, which alone could not show a missing factor; 2.5
  // gives about 0.667.
  for (const float aspect : {velmor::gpu::raster::HUD_ASPECT_DEFAULT, 2.5F}) {
    velmor::gpu::raster::set_hud_aspect(aspect, aspect);
    const float s = std::clamp(1.6666666F / aspect, 0.4F, 1.15F);
    SCOPED_TRACE("squeeze " + std::to_string(s));
    state.unstretch_draws.clear();
    // The order of these two calls fixes the indices: 0 is the corner element, 1 the centred one.
    hud_pass_bottom_unstretch(regs, state, fold_quad(250, 318, 2, 30));
    hud_pass_bottom_unstretch(regs, state, fold_quad(100, 200, 120, 200));
    ASSERT_EQ(state.unstretch_draws.size(), 2u);
    const std::vector<OutputVertex>& corner = state.unstretch_draws[0].vertices;
    // Column 318 is 2 short of the right edge, and the first vertex at column 250 is 70 short;
    // both distances shrink with the squeeze.
    EXPECT_NEAR(max_top_u(corner), 400 - 2 * s, 1e-3F);
    EXPECT_NEAR(top_u(corner[0]), 400 - 70 * s, 1e-3F);
    EXPECT_NEAR(top_v(corner[0]), 2, 1e-4F);
    const std::vector<OutputVertex>& low = state.unstretch_draws[1].vertices;
    // At aspect 2.5 this is (140 - 200) * 0.667 + 200, so U 160, and the right edge below is about
    // 226.7.
    EXPECT_NEAR(top_u(low[0]), (100 + 40 - 200) * s + 200, 1e-3F);
    EXPECT_NEAR(top_v(low[0]), 120 - 32, 1e-4F);
    EXPECT_NEAR(max_top_u(low), (200 + 40 - 200) * s + 200, 1e-3F);
  }
}

TEST_F(FoldPasses, UnstretchAimsAtTheTopImageOrTheDefaultTarget) {
  // Both registers start non-zero so that the zeros expected below prove the pass cleared them.
  regs[0x107] = 0x1001;
  regs[0x68] = 0x00050005;
  // 2 is known in some sense but has bit 0 clear, so it must fall back to the default target just
  // like 0.
  for (const std::uint32_t known : {1u, 0u, 2u}) {
    SCOPED_TRACE("top target known " + std::to_string(known));
    state.top_target_known = known;
    state.unstretch_draws.clear();
    hud_pass_bottom_unstretch(regs, state, fold_quad(100, 200, 120, 200));
    ASSERT_EQ(state.unstretch_draws.size(), 1u);
    const std::vector<std::uint32_t>& r = state.unstretch_draws[0].regs;
    const std::array<std::uint32_t, 3> want =
        (known & 1) != 0 ? FOLD_TOP
                         : std::array<std::uint32_t, 3>{0x03010000, FOLD_BOTTOM_FORMAT, 0x001FF100};
    EXPECT_EQ(r[0x11D], want[0]);
    EXPECT_EQ(r[0x117], want[1]);
    EXPECT_EQ(r[0x11E], want[2]);
    // The 240 axis keeps its half size; only the 400 axis gets a new one.
    EXPECT_EQ(r[0x41], to_float24(120));
    EXPECT_EQ(r[0x43], 0x00469000u);
    EXPECT_EQ(r[0x68], 0u);
    EXPECT_EQ(r[0x107], 0u);
  }
}

TEST_F(FoldPasses, ThePanelGoesToRowEightShrunkCentredOrTowardsTheFarEnd) {
  struct Case {
    bool centred_off;
    float aspect, centre, scale;
  };
  // Box u 100-300 (centre 200), v 20-60.
  for (const Case& c : {Case{true, velmor::gpu::raster::HUD_ASPECT_DEFAULT, 277, 0.5F},
                        Case{false, 2.5F, 200, 0.72F}, Case{true, 2.5F, 400 - 123 / 1.5F, 0.5F}}) {
    SCOPED_TRACE(std::string(c.centred_off ? "centred off" : "centred") + " at aspect " +
                 std::to_string(c.aspect));
    velmor::gpu::raster::set_hud_aspect(c.aspect, c.aspect);
    // The squeeze is worked out again here rather than taken from the code under test.
    const float s = std::clamp(1.6666666F / c.aspect, 0.4F, 1.15F);
    state.panel_draws.clear();
    hud_pass_bottom_panel(regs, state, fold_quad(100, 300, 20, 60), c.centred_off);
    ASSERT_EQ(state.panel_draws.size(), 1u);
    const DeferredDraw& d = state.panel_draws[0];
    const auto [lo, hi] = std::ranges::minmax(d.vertices, {}, top_u);
    EXPECT_NEAR((top_u(lo) + top_u(hi)) / 2, c.centre, 2e-3F);
    // The box is 200 columns wide: at aspect 2.5 and scale 0.72 it ends up 96 wide.
    EXPECT_NEAR(top_u(hi) - top_u(lo), 200 * s * c.scale, 2e-3F);
    const auto [near_edge, far_edge] = std::ranges::minmax(d.vertices, {}, top_v);
    EXPECT_NEAR(top_v(near_edge), 8, 1e-4F);
    // The 40 rows shrink by the scale alone, without the squeeze: 0.5 puts the far edge on V = 28.
    EXPECT_NEAR(top_v(far_edge), 8 + 40 * c.scale, 1e-3F);
    EXPECT_EQ(d.regs[0x11D], FOLD_TOP[0]);
    EXPECT_EQ(d.regs[0x43], 0x00469000u);
    EXPECT_EQ(d.regs[0x83] & 6, 6u);
  }
  // Without the top image, or with an empty box, nothing.
  state.panel_draws.clear();
  hud_pass_bottom_panel(regs, state, fold_quad(100, 100, 20, 60), true);
  // The panel pass needs exactly 1, so 2 stops it, although the box of the second call has area.
  state.top_target_known = 2;
  hud_pass_bottom_panel(regs, state, fold_quad(100, 300, 20, 60), true);
  EXPECT_TRUE(state.panel_draws.empty());
}

// The layer's viewport: its half sizes and the offsets of register 0x68 (x along 240, y along
// 400, 10-bit two's complement).
struct BackdropViewport {
  // The half sizes are fractional, but the offsets are whole pixels, which is why the offset
  // checks round.
  float half_240, half_400;
  int offset_240, offset_400;
};
BackdropViewport backdrop_viewport(const std::vector<std::uint32_t>& r) {
  const PicaRegs p(r);
  // Bit 9 is the sign: 0x3F4 is 1012, less 1024 gives -12, the offset of row 30 at scale 0.4.
  const auto signed10 = [](std::uint32_t v) {
    return static_cast<int>(v & 0x3FF) - (v & 0x200 ? 1024 : 0);
  };
  return {p.float24_reg(0x41), p.float24_reg(0x43), signed10(r[0x68]), signed10(r[0x68] >> 16)};
}

TEST_F(FoldPasses, TheBackdropIsScaledByItsViewportAgainstRowZeroAndOneEnd) {
  struct Case {
    std::string name;
    float u0, u1;
    std::uint8_t fold2, hold;
    float aspect;
    bool high;
    float scale, anchor;  // where the anchored edge lands along 400
  };
  const float s = 1.6666666F / 2.5F;
  // Between them the cases vary the end, the hold and fold flag 2. The small scale appears only
  // when the hold is set and flag 2 is clear.
  const std::vector<Case> cases{
      {"centre exactly 160: the high end", 40, 280, 1, 0, velmor::gpu::raster::HUD_ASPECT_DEFAULT,
       true, 0.4F, 400},
      {"low centre, not held", 10, 200, 0, 0, velmor::gpu::raster::HUD_ASPECT_DEFAULT, false, 0.4F,
       0},
      {"held but fold flag 2 set", 10, 200, 1, 120, velmor::gpu::raster::HUD_ASPECT_DEFAULT, false,
       0.4F, 0},
      {"held: small beside the panel", 10, 200, 0, 120, 2.5F, false, 0.26F, 400 - 245 * s},
      {"held, high", 150, 300, 0, 120, 2.5F, true, 0.26F, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmor::gpu::raster::set_hud_aspect(c.aspect, c.aspect);
    const float squeeze = std::clamp(1.6666666F / c.aspect, 0.4F, 1.15F);
    // The backdrop pass reads only index 2 of these flags; the ones around it show that the others
    // do not matter.
    state.fold_flags = {1, 1, c.fold2, 0};
    state.panel_hold = c.hold;
    state.backdrop_draws_low = {};
    state.backdrop_draws_high = {};
    hud_pass_bottom_backdrop(regs, state, fold_quad(c.u0, c.u1, 30, 230));
    BackdropFade& to = c.high ? state.backdrop_draws_high : state.backdrop_draws_low;
    const BackdropFade& other = c.high ? state.backdrop_draws_low : state.backdrop_draws_high;
    // An assertion rather than an expectation, because `pending[0]` is read next.
    ASSERT_EQ(to.pending.size(), 1u);
    EXPECT_TRUE(other.pending.empty());
    const BackdropViewport vp = backdrop_viewport(to.pending[0].regs);
    EXPECT_NEAR(vp.half_240, 120 * c.scale, 1e-3F);
    EXPECT_NEAR(vp.half_400, 160 * c.scale * squeeze, 1e-3F);
    // The box's row 30 on row 0; its anchored edge at the anchor.
    EXPECT_EQ(vp.offset_240, static_cast<int>(std::lround(-30 * c.scale)));
    // The high end is anchored by its last column and the low end by its first.
    const float edge = c.high ? c.u1 : c.u0;
    // For the held low case this is 236.67 - 0.26 * 0.667 * 10, about 234.93, so 235.
    EXPECT_EQ(vp.offset_400, static_cast<int>(std::lround(c.anchor - c.scale * squeeze * edge)));
    EXPECT_EQ(to.pending[0].regs[0x11D], FOLD_TOP[0]);
    EXPECT_EQ(to.pending[0].regs[0x83] & 6, 6u);
  }
}

TEST_F(FoldPasses, TheBackdropFadesItsFarRowsAndWhenSmallItsNearColumns) {
  regs[0x25E] = 1u << 8;  // a strip: made a list
  regs[0xCA] = 0x00020001;
  regs[0xD2] = 0x00090001;
  regs[0xD0] = 0x000F000F;
  // A strip of four vertices over the screen's columns 0-190 and rows 0-240.
  std::vector<OutputVertex> strip = fold_quad(0, 190, 0, 240);
  // The quad's corners reordered so that a strip gives triangles 0-1-5 and 1-5-2, covering the
  // same area.
  strip = {strip[0], strip[1], strip[5], strip[2]};
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "small" : "full");
    state.fold_flags = {1, 1, 0, 0};
    state.panel_hold = small ? 120 : 0;
    state.backdrop_draws_low = {};
    state.bottom_image_large = 0;
    // Starting at column 0 with centre 95, the strip meets the near-column conditions, so only
    // `small` decides whether that fade runs.
    hud_pass_bottom_backdrop(regs, state, strip);
    ASSERT_EQ(state.backdrop_draws_low.pending.size(), 1u);
    // 190 * 240 is 45600, above the quarter screen of 19200.
    EXPECT_EQ(state.bottom_image_large, 1);
    const DeferredDraw& d = state.backdrop_draws_low.pending[0];
    EXPECT_EQ(d.regs[0x25E] & 0x300, 0u);
    // The low half, 0x000F, is carried over; only the high half with the alpha sources changes.
    EXPECT_EQ(d.regs[0xD0], 0x0F03000Fu);
    EXPECT_EQ(d.regs[0xD2], 0x00010001u);
    ASSERT_EQ(d.vertices.size() % 3, 0u);
    // Two triangles, each cut once or, when small, twice.
    EXPECT_GE(d.vertices.size(), small ? 18u : 9u);
    bool at_216 = false;
    bool at_20 = false;
    for (const OutputVertex& v : d.vertices) {
      // w is 1, so no division is needed. The positions are still on the bottom screen, because
      // the shrink lives in the viewport.
      const float row = (v.position[0] + 1) * 120;
      const float column = (v.position[1] + 1) * 160;
      at_216 |= std::abs(row - 216) < 1e-3F;
      at_20 |= std::abs(column - 20) < 1e-3F;
      float want = std::clamp((240 - row) / 24, 0.0F, 1.0F);
      if (small) want *= std::clamp(column / 20, 0.0F, 1.0F);
      EXPECT_NEAR(v.color[3], want, 1e-4F) << "row " << row << ", column " << column;
    }
    EXPECT_TRUE(at_216);
    // The cut at column 20 must appear when small and be absent otherwise.
    EXPECT_EQ(at_20, small);
  }
  // Other stages are left alone; without the top image nothing is queued.
  regs[0xD2] = 0x00010001;
  state.backdrop_draws_low = {};
  hud_pass_bottom_backdrop(regs, state, strip);
  ASSERT_EQ(state.backdrop_draws_low.pending.size(), 1u);
  EXPECT_EQ(state.backdrop_draws_low.pending[0].regs[0xD0], 0x000F000Fu);
  state.top_target_known = 0;
  state.backdrop_draws_low = {};
  hud_pass_bottom_backdrop(regs, state, strip);
  EXPECT_TRUE(state.backdrop_draws_low.pending.empty());
}

TEST(FoldPassesDeathTest, ShortRegisterFilesAreBrokenInvariants) {
  HudState state;
  state.top_target_known = 1;
  const std::vector<OutputVertex> quad = fold_quad(10, 100, 10, 100);
  std::vector<std::uint32_t> regs = fold_regs();
  // 606 is 0x25E itself, so that register is one past the end. 131 is likewise 0x83 for the panel
  // pass.
  regs.resize(606);
  EXPECT_DEATH(hud_pass_bottom_backdrop(regs, state, quad), "0x25E");
  regs.resize(131);
  EXPECT_DEATH(hud_pass_bottom_panel(regs, state, quad, false), "0x83");
}

}  // namespace
}  // namespace qel::hud
