/*
 * Checks the bottom-screen folding from the single box tests up to whole array draws. Tables of
 * cases set registers and HUD state, then ask GameHud's filter or call the box functions on quads
 * given in bottom-target pixels. The label tests queue a lifted copy and compare it with positions
 * worked out by hand. The last fixture sends raw arrays through draw_arrays to a recording
 * renderer and looks at the form in which they arrive. Many cases sit one step either side of a
 * limit, so a changed constant or comparison shows up here.
 */
#include "qel-common/src/hud/bottom_draws.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "testing/renderer/recording_renderer.hpp"
#include "velmor-gpu/src/raster/draw_entry.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace qel::hud {
namespace {

namespace mem = velmor::memory;
using velmor::gpu::shader::OutputVertex;

// A register file set up as the bottom screen's draws are.
struct BottomRegs {
  std::vector<std::uint32_t> words = std::vector<std::uint32_t>(768, 0);

  // Takes half sizes, as the registers do: 120 and 160 make the 240 x 320 viewport.
  BottomRegs& viewport(float half_width, float half_height) {
    words[0x41] = to_float24(half_width);
    words[0x43] = to_float24(half_height);
    return *this;
  }
  BottomRegs& bottom() { return viewport(120, 160); }
  BottomRegs& rows(std::uint32_t height) {
    // Packs the width in the low bits and the height less one from bit 12, so 320 rows are stored
    // as 319.
    words[0x11E] = 240 | (height - 1) << 12;
    return *this;
  }
  BottomRegs& texture(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    words[0x80] = 1;
    words[0x82] = width << 16 | height;
    words[0x8E] = format;
    return *this;
  }
  // The bottom screen's blended 256 x 256 Etc1 layer.
  BottomRegs& layer() {
    // The texture alone does not make the layer; the three words below complete it, and
    // BottomArrays sets the same values by hand.
    bottom().texture(256, 256, TEX_ETC1);
    words[0x100] = 0x100;
    words[0xCA] = 0x00020001;
    words[0xD2] = 0x00090001;
    return *this;
  }
};

// The quad over a (along 240) a0-a1 and b (along 320) b0-b1 of the bottom target, at w.
std::vector<OutputVertex> bottom_quad(float a0, float b0, float a1, float b1, float w = 1) {
  // Two triangles sharing the diagonal from (a0, b0) to (a1, b1), six vertices in all.
  std::vector<OutputVertex> out;
  for (const auto& [a, b] : std::vector<std::pair<float, float>>{
           {a0, b0}, {a1, b0}, {a1, b1}, {a0, b0}, {a1, b1}, {a0, b1}}) {
    OutputVertex v;
    // The inverse of raw_a and raw_b: a 60 gives x -0.5 at w 1. With z at -0.5 w each vertex
    // counts for the box, and a larger w leaves the box where it was.
    v.position = {(a / 120 - 1) * w, (b / 160 - 1) * w, -0.5F * w, w};
    // Neither white nor opaque, so the lift's change of colour and alpha can be seen.
    v.color = {0.2F, 0.4F, 0.6F, 0.5F};
    v.texcoords = {a / 240, b / 320, 0, 0, a / 240, b / 320};
    out.push_back(v);
  }
  return out;
}

// setup fills the registers and the state before the filter is asked; count is the draw's vertex
// count and dropped the expected answer.
struct FilterCase {
  const char* name;
  std::function<void(BottomRegs&, HudState&)> setup;
  std::uint32_t count;
  bool dropped;
};

// The layer's bottom-screen filter, as both draw entries ask it.
TEST(BottomDraws, TheFilterSkipsTheFoldedBottomScreensDraws) {
  const auto fold = [](HudState& s, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    s.fold_flags = {a, b, c, 0};
  };
  // The sheet mode from the unstretch marks, with `rest` as the drop-rest flag.
  const auto sheet = [](HudState& s, bool rest) {
    // The cases rely on a count of 3 turning drop rest on and 16 leaving it off.
    s.unstretch_mode = 1;
    s.unstretch_count = rest ? 3 : 16;
  };
  const std::vector<FilterCase> cases{
      {"a folded untextured fill",
       [&](BottomRegs& r, HudState& s) {
         // The 320 rows make this a bottom-screen draw although its viewport is not 240 x 320;
         // having no texture, it is dropped first.
         r.rows(320).viewport(100, 100);
         fold(s, 1, 1, 1);
       },
       6, true},
      {"the bottom layer, folded without text",
       [&](BottomRegs& r, HudState& s) {
         r.layer();
         fold(s, 1, 0, 0);
       },
       6, false},
      {"the layer in the sheet mode with drop rest",
       [&](BottomRegs& r, HudState& s) {
         // The layer is tested before the sheet mode, so drop rest does not reach it.
         r.layer();
         fold(s, 1, 0, 0);
         sheet(s, true);
       },
       6, false},
      {"keep text: 144 La4 vertices",
       [&](BottomRegs& r, HudState& s) {
         r.bottom().texture(64, 64, TEX_LA4);
         fold(s, 1, 1, 0);
       },
       144, false},
      {"keep text: 145 La4 vertices",
       [&](BottomRegs& r, HudState& s) {
         r.bottom().texture(64, 64, TEX_LA4);
         fold(s, 1, 1, 0);
       },
       145, true},
      {"keep text: an A4 draw",
       [&](BottomRegs& r, HudState& s) {
         // Six vertices are far below the 144 kept for text, so the format alone drops this draw.
         // Here fold flag 2 keeps the text, where the cases above use flag 1.
         r.bottom().texture(32, 32, TEX_A4);
         fold(s, 1, 0, 1);
       },
       6, true},
      {"without keep text: a La4 draw",
       [&](BottomRegs& r, HudState& s) {
         r.bottom().texture(64, 64, TEX_LA4);
         fold(s, 1, 0, 0);
       },
       6, true},
      {"sheet on: the 256 x 128 Etc1 sheet",
       [&](BottomRegs& r, HudState& s) {
         r.bottom().texture(256, 128, TEX_ETC1);
         fold(s, 1, 0, 0);
         sheet(s, false);
       },
       6, true},
      {"sheet on: the 128 x 256 Etc1 sheet",
       [&](BottomRegs& r, HudState& s) {
         r.bottom().texture(128, 256, TEX_ETC1);
         fold(s, 1, 0, 0);
         sheet(s, false);
       },
       6, true},
      {"sheet on: a 256 x 128 La4 draw without drop rest",
       [&](BottomRegs& r, HudState& s) {
         // Has the dimensions of a skipped sheet but not its format; both must match.
         r.bottom().texture(256, 128, TEX_LA4);
         fold(s, 1, 0, 0);
         sheet(s, false);
       },
       6, false},
      {"sheet on: a La4 draw with drop rest",
       [&](BottomRegs& r, HudState& s) {
         r.bottom().texture(256, 128, TEX_LA4);
         fold(s, 1, 0, 0);
         sheet(s, true);
       },
       6, true},
      {"sheet on: the cap is drop rest",
       [&](BottomRegs& r, HudState& s) {
         // Drop rest is off by the count, so the cap of 1 alone must turn it on.
         r.bottom().texture(64, 64, TEX_LA4);
         fold(s, 1, 0, 0);
         sheet(s, false);
         s.unstretch_cap = 1;
       },
       6, true},
      {"the marks alone fold the bottom screen",
       [&](BottomRegs& r, HudState& s) {
         // No fold flag is set here: the unstretch marks are enough to start the filter, and the
         // next case shows the screen passes' switch stopping it.
         r.bottom().texture(256, 128, TEX_ETC1);
         sheet(s, false);
       },
       6, true},
      {"the marks alone with the screen passes off",
       [&](BottomRegs& r, HudState& s) {
         r.bottom().texture(256, 128, TEX_ETC1);
         sheet(s, false);
         s.screen_passes_off = 1;
       },
       6, false},
      {"fold flag 1 turns the first marks off",
       [&](BottomRegs& r, HudState& s) {
         // The draw has no texture, so a running filter would drop it; keeping it shows that the
         // marks count for nothing once flag 1 is set.
         r.bottom();
         sheet(s, false);
         fold(s, 0, 1, 0);
       },
       6, false},
      {"unfolded: an untextured fill",
       [](BottomRegs& r, HudState&) { r.rows(320).viewport(120, 160); }, 6, false},
      {"folded with a scene up",
       [&](BottomRegs& r, HudState& s) {
         // The same flags drop an untextured fill in the first case; the scene is what keeps this
         // one.
         r.rows(320).bottom();
         fold(s, 1, 1, 1);
         s.scene_c = 1;
       },
       6, false},
      {"folded, a top-screen fill",
       [&](BottomRegs& r, HudState& s) {
         r.rows(400).viewport(120, 200);
         fold(s, 1, 1, 1);
       },
       6, false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new GameHud for each case, because asking the filter also writes marks into its state.
    GameHud hud;
    BottomRegs regs;
    c.setup(regs, hud.state());
    EXPECT_EQ(hud.drops_bottom_draw(regs.words, c.count), c.dropped);
  }
}

// No fold flag is set, so each call returns false; what is tested is the marks the filter leaves
// behind.
TEST(BottomDraws, TheFilterMarksTheBottomScreensDrawsOnly) {
  GameHud hud;
  HudState& s = hud.state();
  // Set to nonzero values first, so that the clearing by the textured draw at the end can be seen.
  s.bottom_textured_gone = 1;
  s.bottom_textured_hold = 7;
  BottomRegs top;
  top.rows(400).viewport(120, 200).texture(64, 64, TEX_LA4);
  EXPECT_FALSE(hud.drops_bottom_draw(top.words, 6));
  EXPECT_EQ(s.bottom_drawn, 0);
  EXPECT_EQ(s.bottom_textured_mark, 0);

  BottomRegs fill;
  // A fill counts as drawn on the bottom screen but leaves the textured marks as they were.
  fill.rows(320).viewport(100, 100);
  EXPECT_FALSE(hud.drops_bottom_draw(fill.words, 6));
  EXPECT_EQ(s.bottom_drawn, 1);
  EXPECT_EQ(s.bottom_textured_mark, 0);
  EXPECT_EQ(s.bottom_textured_gone, 1);

  BottomRegs textured;
  textured.bottom().texture(64, 64, TEX_LA4);
  EXPECT_FALSE(hud.drops_bottom_draw(textured.words, 6));
  EXPECT_EQ(s.bottom_textured_mark, 1);
  EXPECT_EQ(s.bottom_textured_gone, 0);
  EXPECT_EQ(s.bottom_textured_hold, 0);
}

TEST(BottomDraws, OverlayDrawsAreTheTextStripsAndTheBottomScreens) {
  struct Case {
    const char* name;
    std::function<void(BottomRegs&)> setup;
    bool overlay;
  };
  // Half sizes again: 120 x 200 is the top screen's 240 x 400 and 256 x 64 the 512 x 128 text
  // target. The third case matches the 320-row test too, yet the top-screen test comes first and
  // answers false.
  const std::vector<Case> cases{
      {"the top screen's 512 x 128 Rgba8 strip",
       [](BottomRegs& r) { r.viewport(120, 200).texture(512, 128, TEX_RGBA8); }, true},
      {"a top-screen 512 x 128 La4 draw",
       [](BottomRegs& r) { r.viewport(120, 200).texture(512, 128, TEX_LA4); }, false},
      {"a top-screen draw into 320 rows", [](BottomRegs& r) { r.viewport(120, 200).rows(320); },
       false},
      {"into a text target", [](BottomRegs& r) { r.viewport(256, 64); }, true},
      {"a textured bottom draw", [](BottomRegs& r) { r.bottom().texture(8, 8, TEX_RGBA8); }, true},
      {"into 320 rows", [](BottomRegs& r) { r.viewport(100, 100).rows(320); }, true},
      {"a 320-wide viewport", [](BottomRegs& r) { r.viewport(100, 160).rows(256); }, true},
      {"anything else", [](BottomRegs& r) { r.viewport(100, 100).rows(256); }, false},
  };
  // One const object serves all the cases: unlike the filter, the overlay question leaves no
  // marks.
  const GameHud hud;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BottomRegs regs;
    c.setup(regs);
    EXPECT_EQ(hud.is_overlay_draw(regs.words), c.overlay);
  }
}

TEST(BottomDraws, AQuarterOfTheBottomScreenIsALargePicture) {
  struct Case {
    const char* name;
    std::vector<OutputVertex> list;
    bool large;
  };
  // These six vertices cover 120 x 159.9375 = 19192.5 square pixels, just short of 19200. The
  // seventh would map to a 240, b 320 and stretch the box over the whole screen if it were
  // counted.
  std::vector<OutputVertex> behind = bottom_quad(0, 0, 120, 159.9375F);
  behind.push_back(behind.back());
  behind.back().position = {1, 1, 0.5F, 1};  // z > 0: left out
  std::vector<OutputVertex> nan_vertex = bottom_quad(0, 0, 120, 160);
  // Only this vertex's a is lost; the other corners still give 0 to 120, and its b still counts.
  nan_vertex.back().position[0] = std::numeric_limits<float>::quiet_NaN();
  // The second case is one sixteenth short of a quarter. The last is clamped to a 0-240 and b
  // 250-320, which is 240 x 70 = 16800 and so below 19200.
  const std::vector<Case> cases{
      {"120 x 160", bottom_quad(10, 20, 130, 180), true},
      {"120 x 159.9375", bottom_quad(10, 20, 130, 179.9375F), false},
      {"at w 4", bottom_quad(10, 20, 130, 180, 4), true},
      {"a vertex behind the eye is left out", behind, false},
      {"a NaN is skipped", nan_vertex, true},
      // Clamped to 240 x 320: 240 x 80 on screen.
      {"over the edge", bottom_quad(-100, 250, 340, 400), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HudState s;
    note_large_bottom_draw(s, c.list);
    EXPECT_EQ(s.bottom_image_large, c.large ? 1 : 0);
  }
}

TEST(BottomDraws, BothBottomHudElementsInOneFrameMakeALargePicture) {
  // Element 1: u = 240 - a in 0-54, v = 320 - b in 194-322; element 2: u 133-242, v -2-217.
  const std::vector<OutputVertex> first = bottom_quad(190, 10, 236, 120);
  // In u and v the first quad is 4-50 by 200-310 and this one 140-230 by 20-210, each inside its
  // own element's range.
  const std::vector<OutputVertex> second = bottom_quad(10, 110, 100, 300);
  const std::vector<OutputVertex> neither = bottom_quad(60, 60, 80, 80);
  // One state runs through the draws below, as the marks must add up: 1 after the first element, 3
  // after the second.
  HudState s;
  hud_pass_by_kind(s, neither);
  EXPECT_EQ(s.bottom_hud_marks, 0);
  hud_pass_by_kind(s, first);
  EXPECT_EQ(s.bottom_hud_marks, 1);
  EXPECT_EQ(s.bottom_image_large, 0);
  hud_pass_by_kind(s, second);
  EXPECT_EQ(s.bottom_hud_marks, 3);
  EXPECT_EQ(s.bottom_image_large, 1);
  // Still large for a later draw of the frame.
  s.bottom_image_large = 0;
  // This draw adds no mark, but both are still set from before, and that alone sets the flag
  // again.
  hud_pass_by_kind(s, neither);
  EXPECT_EQ(s.bottom_image_large, 1);
  // Element 2 alone, one pixel past its v range.
  HudState other;
  hud_pass_by_kind(other, bottom_quad(10, 102, 100, 300));
  EXPECT_EQ(other.bottom_hud_marks, 0);
}

TEST(BottomDraws, TheLabelTestsTellTheTailAndThePanelByTheirBoxes) {
  HudState s;
  s.label_tail_seen = 1;
  // With 3 pixels of slack the span accepts a from 37 to 63, the exact ends of the first quad
  // below.
  s.label_tail_span = {40, 60};
  // b from 95 to 224: v_max = 225, v_min = 96.
  EXPECT_TRUE(fits_label_tail_span(s, bottom_quad(37, 95, 63, 224)));
  // This and the next three quads each push one bound out by 1/16 pixel, the smallest step that
  // survives the rounding in bottom_box.
  EXPECT_FALSE(fits_label_tail_span(s, bottom_quad(36.9375F, 95, 63, 224)));
  EXPECT_FALSE(fits_label_tail_span(s, bottom_quad(37, 95, 63.0625F, 224)));
  EXPECT_FALSE(fits_label_tail_span(s, bottom_quad(37, 94.9375F, 63, 224)));
  EXPECT_FALSE(fits_label_tail_span(s, bottom_quad(37, 95, 63, 223.9375F)));
  s.label_tail_seen = 0;
  EXPECT_FALSE(fits_label_tail_span(s, bottom_quad(37, 95, 63, 224)));

  // u_max = 240 - a_min at most 96, u_min = 240 - a_max below 64.
  EXPECT_TRUE(vertices_have_box(bottom_quad(144, 10, 176.0625F, 20)));
  EXPECT_FALSE(vertices_have_box(bottom_quad(143.9375F, 10, 200, 20)));
  // An a_max of 176 gives u_min 64, which the strict comparison refuses; 176.0625 above gives
  // 63.9375 and passes.
  EXPECT_FALSE(vertices_have_box(bottom_quad(144, 10, 176, 20)));
  EXPECT_FALSE(vertices_have_box({}));
}

// Holds the registers of a label draw and a state in which the top image is known, so
// hud_lift_bottom_label gets past its first check.
class LiftedLabel : public ::testing::Test {
 protected:
  LiftedLabel() {
    regs.bottom().texture(512, 128, TEX_RGBA8);
    // One bit is set beforehand to show that the filter bits are added to it: 1 | 6 = 7.
    regs.words[0x83] = 1;
    state.top_target_known = 1;
    state.top_target = {0x03000000, 0x00000002, 240 | 399u << 12};
  }
  // The lift reads the scale and aspect through hud_params, outside this object, so a value left
  // here would reach later tests.
  ~LiftedLabel() override {
    velmor::gpu::raster::set_hud_scales(1, 1, true);
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
  }

  BottomRegs regs;
  HudState state;
};

TEST_F(LiftedLabel, TheLabelMovesIntoTheTopImagesCorner) {
  struct Case {
    float a_min;
    float hud_scale;
    float to_a;   // t
    float scale;  // s
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first two a_min values hit the clamp: -7.525 stops at -6 and 2.975 at 2. 61.5 gives no
  // shift, and its scale of 2 counts as 1.5, so 1.5 x 1.28 = 1.92. A NaN scale counts as 1.
  for (const Case& c : {Case{40, 1, 6, 1.28F}, Case{70, 1, 14, 1.28F}, Case{61.5F, 2, 12, 1.92F},
                        Case{50, nan, 12 - 11.5F * 0.35F, 1.28F}}) {
    SCOPED_TRACE(c.a_min);
    const BottomBox box{c.a_min, c.a_min + 10, 100, 200};
    const LabelPlacement p =
        label_placement(box, c.hud_scale, velmor::gpu::raster::HUD_ASPECT_DEFAULT);
    EXPECT_FLOAT_EQ(p.to_a, c.to_a);
    EXPECT_FLOAT_EQ(p.scale, c.scale);
    EXPECT_FLOAT_EQ(p.squeeze, 1);
    EXPECT_FLOAT_EQ(p.from_b, 150);
  }

  // At w 2, alpha 0.5, on a 2.5 aspect (narrowed by 1.6666666 / 2.5).
  velmor::gpu::raster::set_hud_aspect(2.5F, 2.5F);
  // The box is a 40-56 and b 100-230, so its b centre is 165; w 2 shows that the lift divides by w
  // and multiplies it back in.
  const std::vector<OutputVertex> label = bottom_quad(40, 100, 56, 230, 2);
  hud_lift_bottom_label(regs.words, state, label);
  ASSERT_EQ(state.lifted_label_draws.size(), 1u);
  const DeferredDraw& d = state.lifted_label_draws[0];
  // The three words of top_target arrive in registers 0x11D, 0x117 and 0x11E of the queued copy.
  EXPECT_EQ(d.regs[0x11D], 0x03000000u);
  EXPECT_EQ(d.regs[0x117], 0x00000002u);
  EXPECT_EQ(d.regs[0x11E], 240 | 399u << 12);
  EXPECT_EQ(d.regs[0x41], to_float24(120));
  EXPECT_EQ(d.regs[0x43], 0x00469000u);
  EXPECT_EQ(d.regs[0x83], 7u);
  ASSERT_EQ(d.vertices.size(), label.size());
  const float k = 1.6666666F / 2.5F;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const float a = (label[i].position[0] / 2 * 0.5F + 0.5F) * 240;
    const float b = (label[i].position[1] / 2 * 0.5F + 0.5F) * 320;
    // With a_min 40 the label starts at 6, so a 56 lands on 6 + 16 x 1.28 = 26.48; below, b 230
    // lands on 200 + 65 x 1.28 x k, about 255.47.
    const float a2 = 6 + (a - 40) * 1.28F;
    const float b2 = 200 + (b - 165) * 1.28F * k;
    EXPECT_NEAR(d.vertices[i].position[0], (a2 / 120 - 1) * 2, 1e-5F) << i;
    EXPECT_NEAR(d.vertices[i].position[1], (b2 / 200 - 1) * 2, 1e-5F) << i;
    EXPECT_EQ(d.vertices[i].position[2], label[i].position[2]);
    EXPECT_EQ(d.vertices[i].position[3], 2);
    EXPECT_EQ(d.vertices[i].color, (std::array<float, 4>{1, 1, 1, 0.5F * 0.92F}));
    EXPECT_EQ(d.vertices[i].texcoords, label[i].texcoords);
  }
}

TEST_F(LiftedLabel, NothingIsLiftedWithoutTheTopImageOrABox) {
  state.top_target_known = 0;
  hud_lift_bottom_label(regs.words, state, bottom_quad(40, 100, 56, 230));
  EXPECT_TRUE(state.lifted_label_draws.empty());
  state.top_target_known = 1;
  // Both a ends are 40, so the box has no width and counts as empty although the top image is
  // known.
  hud_lift_bottom_label(regs.words, state, bottom_quad(40, 100, 40, 230));
  EXPECT_TRUE(state.lifted_label_draws.empty());
}

// Raw arrays of bottom-screen draws, with a renderer that shades on the host GPU: handed to it,
// or fetched and shaded on the CPU path.
class BottomArrays : public velmor::gpu::raster::test::DrawFixture {
 protected:
  static constexpr std::uint32_t RECORDS_AT = 0x200000;

  BottomArrays() {
    target(240, 320);
    auto r = std::make_unique<velmor::testing::RecordingRenderer>();
    // The plain pointer is taken before ownership moves to gpu, and stays usable as long as gpu
    // holds the renderer; hud below is kept the same way.
    renderer = r.get();
    gpu.renderer = std::move(r);
    auto layer = std::make_unique<GameHud>();
    hud = layer.get();
    gpu.hud = std::move(layer);
    // Two shorts into register 0 and four bytes into register 3 from 8-byte records.
    regs()[0x200] = (mem::VRAM_BASE + RECORDS_AT - 0x100) >> 3;
    regs()[0x201] = 0x2 | 0x4 | (0x1 | 0xC) << 4;
    // Makes up for the 0x100 taken off the base address above, so the fetch starts at RECORDS_AT.
    regs()[0x203] = 0x100;
    regs()[0x204] = 0x10;
    regs()[0x205] = 8u << 16 | 2u << 28;
    regs()[0x2BA] = 1;
    regs()[0x2BB] = 0x30;
    regs()[0x80] = 1;
    regs()[0x82] = 64u << 16 | 64;
    regs()[0x8E] = TEX_LA4;
  }

  // Whether a draw of `count` vertices went to the renderer as raw arrays.
  std::optional<bool> raw(std::uint32_t count) {
    // Earlier draws are cleared so that the first entry belongs to this call. An empty result
    // means nothing reached the renderer, which differs from false, a draw that arrived as fetched
    // vertices.
    renderer->draws.clear();
    regs()[0x228] = count;
    regs()[0x22A] = 0;
    (void)velmor::gpu::raster::draw_arrays(gpu, context, false, true);
    if (renderer->draws.empty()) return std::nullopt;
    return renderer->draws[0].raw_arrays;
  }

  velmor::testing::RecordingRenderer* renderer = nullptr;
  GameHud* hud = nullptr;
};

TEST_F(BottomArrays, FoldedAndLayerDrawsStayOnTheCpu) {
  // Unfolded, 17 textured vertices: the renderer's; 16 only without the battle switch.
  EXPECT_EQ(raw(17), std::optional<bool>(true));
  // With the switch on, a 16-vertex draw has to be shaded for hud_pass_by_kind, so the chain
  // refuses its GPU inputs and it arrives as fetched vertices.
  EXPECT_EQ(raw(16), std::optional<bool>(!velmor::gpu::raster::battle_detect()));
  // The layer: fetched and drawn from its inputs.
  regs()[0x82] = 256u << 16 | 256;
  regs()[0x8E] = TEX_ETC1;
  regs()[0x100] = 0x100;
  regs()[0xCA] = 0x00020001;
  regs()[0xD2] = 0x00090001;
  // 30 vertices are beyond the limit of 16, so the layer alone is the reason the raw arrays are
  // refused.
  EXPECT_EQ(raw(30), std::optional<bool>(false));
  // Folded with the text kept: shaded on the CPU, where the bottom chain finishes it.
  regs()[0x82] = 64u << 16 | 64;
  regs()[0x8E] = TEX_LA4;
  // Flag 1 keeps the text, and 30 La4 vertices are within 144, so the filter lets the draw through
  // to the chain.
  hud->state().fold_flags = {1, 1, 0, 0};
  // With the portraits switch on, nothing reaches the renderer; with it off, the draw still
  // arrives, but as fetched vertices.
  EXPECT_EQ(raw(30), velmor::gpu::raster::portraits() ? std::nullopt : std::optional<bool>(false));
  // A top-screen draw is the renderer's, folded or not.
  target(240, 400);
  // The fold flags are still set from above; the 400-row target alone makes the difference.
  EXPECT_EQ(raw(30), std::optional<bool>(true));
}

}  // namespace
}  // namespace qel::hud
