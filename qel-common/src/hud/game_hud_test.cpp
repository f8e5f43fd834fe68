/*
 * Drives GameHud through a fixture's GPU with recording passes in place of real ones, and checks
 * which passes a draw reaches, in what order, and how the draw ends. A test sets registers and
 * HudState bytes, issues a draw, then reads the recorded calls, the DrawResult and the state left
 * behind. The two chain tables build a new Rig for each case, so no mark or scale carries over
 * from one row to the next. Later tests cover sources the CPU cannot shade, a pass's own redraw,
 * the live options, publication and the frame end. Some need the portraits switch on, and the last
 * needs it off.
 */
#include "qel-common/src/hud/game_hud.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/state.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::raster::test::DrawFixture;

// Passes that note each call and answer as a test sets them up.
class RecordingPasses : public HudPasses {
 public:
  // The flag carries information only for keep() entries, since the other two recording methods
  // store false.
  struct Call {
    Pass pass;
    std::size_t vertices;
    bool flag;
  };

  // With move_by at 0 the pass declines, so the chain goes on and the title's own quad is drawn;
  // that is how a table case can expect both a recorded pass and a drawn result.
  std::optional<VertexList> redraw_pass(Pass pass, std::span<const std::uint32_t>, HudState&,
                                        VertexList vertices) override {
    calls.push_back({pass, vertices.size(), false});
    if (move_by == 0) return std::nullopt;
    // Multiplying by w cancels the later divide by w: the shift is move_by in normalised x
    // whatever the vertex's depth.
    for (velmor::gpu::shader::OutputVertex& v : vertices) v.position[0] += move_by * v.position[3];
    return vertices;
  }
  // An unset patch_result lets the draw go on after the patch, as in the mode select case, which
  // records Patch2 and still ends drawn.
  std::optional<velmor::gpu::raster::DrawResult> patch(Pass pass, std::span<const std::uint32_t>,
                                                       const velmor::gpu::MemoryContext&,
                                                       velmor::gpu::Gpu&, HudState&,
                                                       VertexList vertices) override {
    calls.push_back({pass, vertices.size(), false});
    return patch_result;
  }
  // keep() is given the draw's source, not a shaded list, so the size has to come from count().
  void keep(Pass pass, std::span<const std::uint32_t>, HudState&,
            const velmor::gpu::raster::DrawVertices& vertices, bool flag) override {
    calls.push_back({pass, vertices.count(), flag});
  }
  // This predicate and the ones after it ignore their arguments and answer from the flags below. A
  // case can therefore open one branch of a chain without building texels or vertices that would
  // really match, while texture size and format still come from the registers.
  bool is_small_hud_texture(std::span<const std::uint32_t>) override { return small_hud; }
  bool is_hud_texture(std::span<const std::uint32_t>) override { return hud_texture; }
  bool hud_texture_kind_matches(std::span<const std::uint32_t>, std::uint8_t,
                                std::size_t) override {
    return kind_matches;
  }
  bool is_flat_textured_draw(std::span<const std::uint32_t>, std::size_t) override { return flat; }
  bool vertices_have_box(std::span<const velmor::gpu::shader::OutputVertex>) override {
    return has_box;
  }
  bool fits_label_tail_span(const HudState&,
                            std::span<const velmor::gpu::shader::OutputVertex>) override {
    return fits_tail;
  }
  std::uint8_t power_label_mode() override { return label_mode; }

  // Drops the vertex counts and flags, leaving just the order of the passes to compare.
  [[nodiscard]] std::vector<Pass> passes() const {
    std::vector<Pass> out;
    for (const Call& c : calls) out.push_back(c.pass);
    return out;
  }

  // Grows for as long as the fixture lives, and nothing here clears it; a test that draws twice
  // reads the calls of both draws.
  std::vector<Call> calls;
  float move_by = 0;  // clip x a redraw pass moves its list by; 0 declines
  std::optional<velmor::gpu::raster::DrawResult> patch_result;
  bool small_hud = false, hud_texture = false, kind_matches = false, flat = false, has_box = false,
       fits_tail = false;
  // Starts at neither of the two values the label cases choose: 0 lifts a label in the tail span
  // and 2 drops it.
  std::uint8_t label_mode = 1;
};

// The fixture that each test and table case works on. The using lines put the base fixture's
// members in the public part, because the setup lambdas and run() reach them through a HudChain&
// from outside the class.
class HudChain : public DrawFixture {
 public:
  using DrawFixture::context;
  using DrawFixture::draw;
  using DrawFixture::gpu;
  using DrawFixture::pixel;
  using DrawFixture::quad;
  using DrawFixture::regs;
  using DrawFixture::target;
  using DrawFixture::viewport;

  // Both raw pointers are taken before ownership moves on: the layer then owns the passes and the
  // GPU owns the layer. They stay valid only until gpu.hud is replaced.
  HudChain() {
    auto owned = std::make_unique<RecordingPasses>();
    passes = owned.get();
    auto layer = std::make_unique<GameHud>(std::move(owned));
    hud = layer.get();
    gpu.hud = std::move(layer);
  }
  // The scales are set through a free function rather than on this GPU, so they outlive the
  // fixture. Without this reset a case that sets 0.5 would leave the next one scaled.
  ~HudChain() override { velmor::gpu::raster::set_hud_scales(1, 1, true); }

  // Texture unit 0 on with a texture of this kind over the fixture's checkerboard texels.
  void texture(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    checkerboard(0);
    // Width goes in the high half and height in the low half: 512 x 128 is written as 0x02000080,
    // the layout the frame end takes apart again for its prefetch.
    regs()[0x82] = width << 16 | height;
    regs()[0x8E] = format;
  }
  // The target's size steers a case: 240 x 400 leads to the top screen's passes and 240 x 320 to
  // the bottom's, while 512 x 128 is the text target and 256 x 256 reaches no pass.
  void top() { target(240, 400); }
  void bottom() { target(240, 320); }

  // `quads` quads over a small square of the target.
  std::vector<velmor::gpu::shader::OutputVertex> quads(int quads_wanted, float x0 = 20,
                                                       float y0 = 20) const {
    std::vector<velmor::gpu::shader::OutputVertex> out;
    // Each quad adds six vertices, so 50 quads give the 300 that the crucible case needs and 51
    // give 306. They all cover the same 16 x 16 pixels.
    for (int i = 0; i < quads_wanted; ++i) quad(out, x0, y0, x0 + 16, y0 + 16, {1, 0, 0, 1});
    return out;
  }

  HudState& state() { return hud->state(); }

  RecordingPasses* passes = nullptr;
  GameHud* hud = nullptr;
};

// A fresh Gpu and layer for each case of a table.
struct Rig final : HudChain {
  // Needed because TestBody is pure virtual in gtest. A Rig is built directly, not by the test
  // runner, so gtest calls no SetUp or TearDown on it; whatever a case relies on must come from
  // the constructors.
  void TestBody() override {}
};

// Drawn means handled with a positive amount. Finished means handled with amount 0: the layer took
// the draw and nothing was drawn for it at that point.
enum class Outcome { Drawn, Finished, Refused };

// Joined names are compared instead of the enum vectors, so a failure prints readable pass names
// while order and repeats still count.
std::string names(const std::vector<Pass>& passes) {
  std::string out;
  for (const Pass p : passes) out += std::string(pass_name(p)) + " ";
  return out;
}

// The constructor's defaults describe the commonest row: one quad, no pass called, drawn. A row
// therefore spells out only what differs, and the argument order matters when it does.
struct ChainCase {
  ChainCase(const char* n, std::function<void(HudChain&)> s, int q = 1, std::vector<Pass> p = {},
            Outcome o = Outcome::Drawn)
      : name(n), setup(std::move(s)), quads(q), passes(std::move(p)), outcome(o) {}

  const char* name;
  std::function<void(HudChain&)> setup;
  int quads;
  std::vector<Pass> passes;
  Outcome outcome;
};

// Sets up a new Rig, draws through the GPU as a real draw would go, then checks the calls and the
// result. The case name goes on each expectation, since every row fails at the same source lines.
void run(const ChainCase& c) {
  Rig t;
  c.setup(t);
  const std::vector<velmor::gpu::shader::OutputVertex> list = t.quads(c.quads);
  const velmor::gpu::raster::DrawResult result = t.draw(list);
  EXPECT_EQ(names(t.passes->passes()), names(c.passes)) << c.name;
  switch (c.outcome) {
    case Outcome::Drawn:
      EXPECT_TRUE(result.handled) << c.name;
      EXPECT_GT(result.amount, 0U) << c.name;
      break;
    case Outcome::Finished:
      EXPECT_EQ(result, (velmor::gpu::raster::DrawResult{true, 0})) << c.name;
      break;
    case Outcome::Refused:
      EXPECT_EQ(result, (velmor::gpu::raster::DrawResult{false, 0})) << c.name;
      break;
  }
}

// Writes the flags straight into the state, bypassing the copy from the live options; the letters
// are indexes 0 to 3.
void fold(HudChain& t, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d = 0) {
  t.state().fold_flags = {a, b, c, d};
}

// Each scene byte waits for its own kind of texture: scene_a takes 64 x 64 Rgb565 but lets Rgba4
// of the same size by. The recording passes decline, so every row ends drawn and the list of calls
// is what tells the rows apart.
TEST(HudChainSteps, TopScreen) {
  const std::vector<ChainCase> cases{
      {"no state: drawn as issued", [](HudChain& t) { t.top(); }},
      {"scene_a, 64 x 64 Rgb565",
       [](HudChain& t) {
         t.top();
         t.texture(64, 64, TEX_RGB565);
         t.state().scene_a = 1;
       },
       1,
       {Pass::Tex64x64}},
      {"scene_a with the screen passes off",
       [](HudChain& t) {
         t.top();
         t.texture(64, 64, TEX_RGB565);
         t.state().scene_a = 1;
         t.state().screen_passes_off = 1;
       }},
      {"scene_a, another texture",
       [](HudChain& t) {
         t.top();
         t.texture(64, 64, TEX_RGBA4);
         t.state().scene_a = 1;
       }},
      {"300 vertices of 128 x 64 Etc1 start the crucible and its patch",
       [](HudChain& t) {
         // No scene byte is set first. The draw itself, with its size, format and 300 vertices,
         // has to bring in the patch.
         t.top();
         t.texture(128, 64, TEX_ETC1);
       },
       50,
       {Pass::Patch7}},
      {"301 vertices do not",
       [](HudChain& t) {
         // At 306 vertices the same texture gets no patch, so 300 is not a mere minimum.
         t.top();
         t.texture(128, 64, TEX_ETC1);
       },
       51},
      {"scene_c, 32 x 32 La4",
       [](HudChain& t) {
         t.top();
         t.texture(32, 32, TEX_LA4);
         t.state().scene_c = 1;
       },
       1,
       {Pass::Tex32x32}},
      {"mode select, a small HUD texture",
       [](HudChain& t) {
         t.top();
         t.texture(32, 8, TEX_LA4);
         t.state().scene_mode_select = 1;
         t.passes->small_hud = true;
       },
       1,
       {Pass::Tex32x8}},
      {"solo hub, 128 x 128 L4",
       [](HudChain& t) {
         t.top();
         t.texture(128, 128, TEX_L4);
         t.state().scene_solo_hub = 1;
       },
       1,
       {Pass::Tex128x128}},
      {"file select, a HUD texture",
       [](HudChain& t) {
         t.top();
         t.texture(512, 256, TEX_RGBA8);
         t.state().scene_file_select = 1;
         t.passes->hud_texture = true;
       },
       1,
       {Pass::Tex512x256}},
      {"weapon select, a matching kind",
       [](HudChain& t) {
         t.top();
         t.texture(64, 64, TEX_RGBA4);
         t.state().scene_weapon_select = 1;
         t.passes->kind_matches = true;
       },
       1,
       {Pass::Patch5}},
      {"weapon select with the screen passes off",
       [](HudChain& t) {
         t.top();
         t.texture(64, 64, TEX_RGBA4);
         t.state().scene_weapon_select = 1;
         t.state().screen_passes_off = 1;
         t.passes->kind_matches = true;
       }},
      {"the right column with the fold flags, quads not the column's: drawn",
       [](HudChain& t) {
         // The small square from quads() does not have the column's shape, so the draw is neither
         // kept nor dropped even though the texture and flags fit.
         t.top();
         t.texture(512, 128, TEX_RGBA8);
         fold(t, 1, 1, 1);
       }},
      {"the right column with fold flag 3",
       [](HudChain& t) {
         t.top();
         t.texture(512, 128, TEX_RGBA8);
         fold(t, 1, 1, 1, 1);
       }},
      {"a flat HUD draw scaled",
       [](HudChain& t) {
         t.top();
         t.texture(64, 64, TEX_RGBA4);
         fold(t, 1, 1, 1);
         // The scale has to differ from 1 for this step to act; the next row leaves it at 1 and
         // records no pass.
         velmor::gpu::raster::set_hud_scales(0.5F, 1, true);
         t.state().top_target_known = 1;
         // Names the draw's own colour buffer as the known top image.
         t.state().top_target[0] = t.regs()[0x11D];
         t.passes->flat = true;
       },
       1,
       {Pass::ScaleGroups}},
      {"a flat HUD draw at scale 1",
       [](HudChain& t) {
         t.top();
         t.texture(64, 64, TEX_RGBA4);
         fold(t, 1, 1, 1);
         t.state().top_target_known = 1;
         t.state().top_target[0] = t.regs()[0x11D];
         t.passes->flat = true;
       }},
      {"a flat HUD draw with a viewport offset",
       [](HudChain& t) {
         t.top();
         t.viewport(1, 0, 240, 400);
         t.texture(64, 64, TEX_RGBA4);
         fold(t, 1, 1, 1);
         velmor::gpu::raster::set_hud_scales(0.5F, 1, true);
         t.passes->flat = true;
       }},
  };
  for (const ChainCase& c : cases) run(c);
}

TEST(HudChainSteps, BottomScreen) {
  // Sets up a draw that counts as the bottom layer: a 256 x 256 Etc1 texture, the blend bit and
  // the two stage words. The blend bit is part of the test, as a later row clears just that bit
  // and no pass is recorded.
  const auto layer = [](HudChain& t) {
    t.bottom();
    t.texture(256, 256, TEX_ETC1);
    t.regs()[0x100] |= 0x100;
    t.regs()[0xCA] = 0x00020001;
    t.regs()[0xD2] = 0x00090001;
  };
  const std::vector<ChainCase> cases{
      {"no state: drawn as issued", [](HudChain& t) { t.bottom(); }},
      {"crucible, untextured",
       [](HudChain& t) {
         t.bottom();
         t.state().scene_crucible = 1;
       },
       1,
       {Pass::SmallIcons}},
      {"crucible, another texture: drawn",
       [](HudChain& t) {
         t.bottom();
         t.texture(64, 64, TEX_RGBA4);
         t.state().scene_crucible = 1;
       }},
      {"scene_c",
       [](HudChain& t) {
         t.bottom();
         t.state().scene_c = 1;
       },
       1,
       {Pass::Tex256x128Etc1}},
      {"mode select",
       [](HudChain& t) {
         t.bottom();
         t.state().scene_mode_select = 1;
       },
       1,
       {Pass::Patch2}},
      {"solo hub",
       [](HudChain& t) {
         t.bottom();
         t.state().scene_solo_hub = 1;
       },
       1,
       {Pass::Patch3}},
      {"file select",
       [](HudChain& t) {
         t.bottom();
         t.state().scene_file_select = 1;
       },
       1,
       {Pass::Patch1}},
      {"weapon select",
       [](HudChain& t) {
         t.bottom();
         t.state().scene_weapon_select = 1;
       },
       1,
       {Pass::Patch4}},
      {"a scene with the screen passes off: drawn",
       [](HudChain& t) {
         t.bottom();
         t.state().scene_c = 1;
         // The switch silences scene_c, which in its own row above reaches Tex256x128Etc1.
         t.state().screen_passes_off = 1;
       }},
      {"the layer, unfolded: noted and drawn", layer, 1, {Pass::LargeBottomDraw}},
      {"the layer with blending off is no layer",
       [&](HudChain& t) {
         layer(t);
         t.regs()[0x100] &= ~0x100U;
       }},
      {"the layer, folded: noted and kept for the backdrop",
       [&](HudChain& t) {
         layer(t);
         // Only flag 0 is set, so one draw makes two records: the large-picture note, which lets
         // the chain go on, and then the backdrop, which keeps the draw and finishes it.
         fold(t, 1, 0, 0);
       },
       1,
       {Pass::LargeBottomDraw, Pass::BottomBackdrop},
       Outcome::Finished},
      {"the layer with fold flag 1: the backdrop only",
       [&](HudChain& t) {
         layer(t);
         // With flag 1 set as well, the large-picture note is skipped. That flag also lets kept
         // lists survive discard() at the frame end.
         fold(t, 1, 1, 0);
       },
       1,
       {Pass::BottomBackdrop},
       Outcome::Finished},
      {"the panel after 31 frames",
       [](HudChain& t) {
         t.bottom();
         t.texture(512, 128, TEX_RGBA8);
         fold(t, 1, 0, 0);
         // The count must be above 30. At 31 the panel is kept; the next row, the same draw at 30,
         // is finished without any call.
         t.state().frames_since_right_column = 31;
         t.passes->has_box = true;
       },
       1,
       {Pass::BottomPanel},
       Outcome::Finished},
      {"the panel after 30 frames: nothing",
       [](HudChain& t) {
         t.bottom();
         t.texture(512, 128, TEX_RGBA8);
         fold(t, 1, 0, 0);
         t.state().frames_since_right_column = 30;
         t.passes->has_box = true;
       },
       1,
       {},
       Outcome::Finished},
      {"a label past the tail span",
       [](HudChain& t) {
         t.bottom();
         t.texture(512, 128, TEX_RGBA8);
         fold(t, 1, 1, 0);
       },
       1,
       {Pass::PowerLabel},
       Outcome::Finished},
      {"a label in the tail span, mode 0: lifted",
       [](HudChain& t) {
         t.bottom();
         t.texture(512, 128, TEX_RGBA8);
         fold(t, 1, 1, 0);
         t.passes->fits_tail = true;
         // In the tail span the label mode decides: mode 0 keeps the label for lifting, while the
         // following row with mode 2 finishes it with no pass called.
         t.passes->label_mode = 0;
       },
       1,
       {Pass::LiftBottomLabel},
       Outcome::Finished},
      {"a label in the tail span, mode 2: nothing",
       [](HudChain& t) {
         t.bottom();
         t.texture(512, 128, TEX_RGBA8);
         fold(t, 1, 0, 1);
         t.passes->fits_tail = true;
         t.passes->label_mode = 2;
       },
       1,
       {},
       Outcome::Finished},
      {"another textured draw, folded: the power label",
       [](HudChain& t) {
         t.bottom();
         t.texture(64, 64, TEX_RGBA4);
         fold(t, 1, 0, 1);
       },
       1,
       {Pass::PowerLabel},
       Outcome::Finished},
      {"unstretched while the passes are off",
       [](HudChain& t) {
         t.bottom();
         t.texture(64, 64, TEX_RGBA4);
         fold(t, 1, 0, 0);
         t.state().big_sheet_mark = 1;
         // Unlike the scene passes, the unstretch pass is still reached while the screen passes
         // are off.
         t.state().screen_passes_off = 1;
       },
       1,
       {Pass::BottomUnstretch},
       Outcome::Finished},
      {"the plain unstretched path",
       [](HudChain& t) {
         t.bottom();
         t.texture(64, 64, TEX_RGBA4);
         t.state().unstretch_mode = 1;
       },
       1,
       {Pass::BottomUnstretch},
       Outcome::Finished},
      {"plain through mode b with fold flag 1: dropped",
       [](HudChain& t) {
         t.bottom();
         t.texture(64, 64, TEX_RGBA4);
         fold(t, 0, 1, 0);
         t.state().unstretch_mode_b = 1;
       },
       1,
       {},
       Outcome::Finished},
      {"an untextured draw, folded: dropped",
       [](HudChain& t) {
         t.bottom();
         fold(t, 1, 0, 0);
       },
       1,
       {},
       Outcome::Finished},
      {"a 512 x 128 viewport: its text boxes noted",
       [](HudChain& t) {
         t.target(512, 128);
         // scene_c is set on purpose: its pass is not called, so the text target is told apart
         // before the scene bytes matter.
         t.state().scene_c = 1;
       },
       1,
       {Pass::TextBoxes}},
      {"any other target: drawn",
       [](HudChain& t) {
         t.target(256, 256);
         t.state().scene_c = 1;
         // Even a scene byte and three fold flags together cause nothing on a target of another
         // size.
         fold(t, 1, 1, 1);
       }},
  };
  for (const ChainCase& c : cases) run(c);
}

TEST_F(HudChain, TheCornerIconAndTheBigSheet) {
  struct Case {
    const char* name;
    float x0, y0;  // window pixels of the 240 x 400 target, y up
    std::uint8_t seen;
  };
  // Top-screen u runs down the window's rows from 400, v across from 240.
  const std::array<Case, 3> cases{{
      {"in the corner", 230, 2, 1},
      {"two rows too far in", 230, 10, 0},
      {"at the other side", 4, 2, 0},
  }};
  for (const Case& c : cases) {
    Rig t;
    t.top();
    t.texture(256, 128, TEX_LA4);
    std::vector<velmor::gpu::shader::OutputVertex> list;
    // With u = 400 - y and v = 240 - x, the first quad covers u 384 to 398 and v 0 to 10, which is
    // the corner. The second covers u 376 to 390 and misses it along u; the third has v 226 to 236
    // and lies at the far side.
    t.quad(list, c.x0, c.y0, c.x0 + 10, c.y0 + 14, {1, 1, 1, 1});
    EXPECT_GT(t.draw(list).amount, 0U) << c.name;
    EXPECT_EQ(t.state().corner_icon_seen, c.seen) << c.name;
  }

  top();
  texture(512, 512, TEX_LA4);
  // An unmistakable value for the colour buffer, so the check below shows that top_target holds
  // registers 0x11D, 0x117 and 0x11E in that order, the order in which the frame end writes them
  // back.
  regs()[0x11D] = 0x1234;
  EXPECT_GT(draw(quads(1)).amount, 0U);
  EXPECT_EQ(state().big_sheet_mark, 1);
  EXPECT_EQ(state().top_image_mark, 1);
  EXPECT_EQ(state().top_target_known, 1U);
  EXPECT_EQ(state().top_target,
            (std::array<std::uint32_t, 3>{0x1234, regs()[0x117], regs()[0x11E]}));
}

TEST_F(HudChain, SourcesTheCpuCannotShadeGoBackToTheCaller) {
  velmor::gpu::raster::GpuArrays arrays;
  const std::vector<std::uint32_t> indices(6, 0);
  // A source that is still vertex-unit inputs: six indices and no shaded vertices for a pass to
  // read.
  const velmor::gpu::raster::DrawVertices gpu_inputs{
      velmor::gpu::raster::DrawVertices::GpuInputs{&gpu.vertex_unit, &arrays, indices}};
  struct Case {
    const char* name;
    std::function<void(HudChain&)> setup;
    bool refused;
  };
  const std::array<Case, 5> cases{{
      {"a top-screen redraw pass",
       [](HudChain& t) {
         t.top();
         t.texture(64, 64, TEX_RGB565);
         t.state().scene_a = 1;
       },
       true},
      {"a bottom patch",
       [](HudChain& t) {
         t.bottom();
         t.state().scene_weapon_select = 1;
       },
       true},
      {"the text target", [](HudChain& t) { t.target(512, 128); }, true},
      {"the bottom layer",
       [](HudChain& t) {
         t.bottom();
         t.texture(256, 256, TEX_ETC1);
         t.regs()[0x104] = 1;
         t.regs()[0xCA] = 0x00020001;
         t.regs()[0xD2] = 0x00090001;
       },
       true},
      {"a plain top-screen draw passes on", [](HudChain& t) { t.top(); }, false},
  }};
  for (const Case& c : cases) {
    Rig t;
    c.setup(t);
    // Called directly because the two answers must be told apart: {false, 0} asks the caller to
    // shade the draw and come back, whereas nullopt means the chain has no claim on it.
    const std::optional<velmor::gpu::raster::DrawResult> taken =
        t.hud->take_over(*t.gpu.regs, t.context, t.gpu, gpu_inputs);
    if (c.refused) {
      EXPECT_EQ(taken, (velmor::gpu::raster::DrawResult{false, 0})) << c.name;
    } else {
      EXPECT_EQ(taken, std::nullopt) << c.name;
    }
    // The refusal comes before the pass is called, so a draw that comes back shaded is not seen
    // twice.
    EXPECT_TRUE(t.passes->calls.empty()) << c.name;
  }
}

// A source with no vertices is finished inside the shading step, so the pass never has to cope
// with an empty list.
TEST_F(HudChain, AnEmptySourceEndsAtTheFirstStepThatShadesIt) {
  top();
  texture(64, 64, TEX_RGB565);
  state().scene_a = 1;
  EXPECT_EQ(draw({}), (velmor::gpu::raster::DrawResult{true, 0}));
  EXPECT_TRUE(passes->calls.empty());
}

// A pass that moves its quad: the moved pixels are drawn in place of the title's, and the
// redraw, though its registers match again, reaches no pass.
TEST_F(HudChain, ARedrawPassMovesItsQuadAndItsRedrawReachesNoPass) {
  top();
  texture(64, 64, TEX_RGB565);
  regs()[0xC0] = 0x000F000F;  // the vertex colour
  state().scene_a = 1;
  // Normalised x spans 2 over 240 pixels, so 1 is 120 pixels and 40 / 120 moves the quad from
  // columns 20-60 to 60-100.
  passes->move_by = 40.0F / 120.0F;  // 40 pixels along the 240-pixel axis
  std::vector<velmor::gpu::shader::OutputVertex> list;
  quad(list, 20, 30, 60, 70, {0, 1, 0, 1});
  const velmor::gpu::raster::DrawResult result = draw(list);
  EXPECT_TRUE(result.handled);
  // Exactly one 40 x 40 quad: the original is not drawn as well.
  EXPECT_EQ(result.amount, 40U * 40U);
  ASSERT_EQ(passes->calls.size(), 1U);
  EXPECT_EQ(passes->calls[0].vertices, 6U);
  EXPECT_EQ(state().redraw_in_progress, 0);
  // The probes are the old place, the inside, the last pixel of the moved quad at (99, 69), the
  // first column beyond it and a row above it.
  for (const auto& [x, y, lit] : std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{
           {30, 40, false}, {65, 40, true}, {99, 69, true}, {100, 40, false}, {65, 71, false}}) {
    EXPECT_EQ(pixel(x, y) != 0, lit) << x << ", " << y;
  }
}

TEST_F(HudChain, AnEmptyListFromARedrawPassFinishesTheDraw) {
  class Emptying : public HudPasses {
   public:
    std::optional<VertexList> redraw_pass(Pass, std::span<const std::uint32_t>, HudState&,
                                          VertexList) override {
      // An empty list is not the same as nullopt: it replaces the draw with nothing, where nullopt
      // would leave the title's draw in place.
      return VertexList{};
    }
  };
  // This destroys the fixture's own layer, so passes, hud and state() must not be used from here
  // on; the test goes through its own reference.
  gpu.hud = std::make_unique<GameHud>(std::make_unique<Emptying>());
  auto& layer = static_cast<GameHud&>(*gpu.hud);
  top();
  texture(64, 64, TEX_RGB565);
  layer.state().scene_a = 1;
  EXPECT_EQ(draw(quads(1)), (velmor::gpu::raster::DrawResult{true, 0}));
}

TEST_F(HudChain, TheLiveOptionsAreCopiedAtEachList) {
  velmor::gpu::GpuLiveState& live = *gpu.live;
  live.set_flag(velmor::gpu::FLAG_BOTTOM_TRANSFERS_OFF, 1);
  live.set_flag(velmor::gpu::FLAG_BOTTOM_TRANSFERS_NEEDED, 2);
  live.set_flag(velmor::gpu::FLAG_BOTTOM_HOLD_SINGLE, 0);
  // Any nonzero flag is copied as 1, so 1, 2, 0 and 7 become 1, 1, 0 and 1. The chunk count is
  // different: it keeps its number.
  live.set_flag(velmor::gpu::FLAG_BOTTOM_HOLD_IGNORED, 7);
  live.set_flag(velmor::gpu::GpuLiveState::FLAG_SCREEN_PASSES_OFF, 1);
  live.set_flag(velmor::gpu::GpuLiveState::FLAG_SELF_DRAW_CHUNKS, 4);
  gpu.refresh_live_options();
  EXPECT_EQ(state().fold_flags, (std::array<std::uint8_t, 4>{1, 1, 0, 1}));
  EXPECT_EQ(state().screen_passes_off, 1);
  EXPECT_EQ(gpu.self_draw_chunks, 4);
  live.set_flag(velmor::gpu::GpuLiveState::FLAG_SCREEN_PASSES_OFF, 0);
  live.set_flag(velmor::gpu::FLAG_BOTTOM_TRANSFERS_OFF, 0);
  gpu.refresh_live_options();
  EXPECT_EQ(state().fold_flags, (std::array<std::uint8_t, 4>{0, 1, 0, 1}));
  EXPECT_EQ(state().screen_passes_off, 0);
  // The switch has a byte of its own.
  EXPECT_EQ(gpu.self_draw_chunks, 4);
}

// The crucible's three textures noted as the draw entries note them: the scene reaches the live
// block at the next publication, and the top image's pulse is raised there once.
TEST_F(HudChain, TheScenesAndPulsesArePublished) {
  if (!velmor::gpu::raster::portraits()) GTEST_SKIP() << "needs VELMOR_PORTRAITS on";
  top();
  for (const auto& [w, h, f] : std::vector<std::array<std::uint32_t, 3>>{
           {128, 64, TEX_ETC1}, {64, 64, TEX_LA4}, {256, 256, TEX_L4}}) {
    texture(w, h, f);
    // Noted without drawing, since recognising the scene needs only the registers of the three
    // draws.
    gpu.hud->note_draw_kind(*gpu.regs);
  }
  state().top_image_mark = 1;
  gpu.publish_scene();
  const velmor::gpu::GpuLiveState& live = *gpu.live;
  EXPECT_EQ(live.flag(velmor::gpu::GpuLiveState::FLAG_PLAIN_FIRST + 1), 1);  // the crucible
  EXPECT_EQ(live.flag(velmor::gpu::GpuLiveState::FLAG_PLAIN_LAST), 1);       // its intensity
  EXPECT_EQ(live.flag(velmor::gpu::GpuLiveState::FLAG_PLAIN_FIRST), 0);      // scene_a
  EXPECT_EQ(live.flag(velmor::gpu::GpuLiveState::FLAG_STICKY_B), 1);
  // Publishing takes the mark, which is what keeps the pulse from being raised a second time.
  EXPECT_EQ(state().top_image_mark, 0);
  // The frame end without the gauge turns the intensity off; the next publication says so.
  hud->end_frame(context, gpu);
  gpu.publish_scene();
  // The scene outlasts a frame end that its intensity does not, so the two flags can differ.
  EXPECT_EQ(live.flag(velmor::gpu::GpuLiveState::FLAG_PLAIN_FIRST + 1), 1);
  EXPECT_EQ(live.flag(velmor::gpu::GpuLiveState::FLAG_PLAIN_LAST), 0);
  // The next frame's 300-vertex Etc1 128 x 64 draw brings the intensity back and its patch.
  texture(128, 64, TEX_ETC1);
  (void)draw(quads(50));
  EXPECT_EQ(names(passes->passes()), names({Pass::Patch7}));
}

// The file-select patch's shrink byte is handed on while the scene's mark renews it, and is 0
// once the scene has ended; the bottom frame's two marks start every frame clear.
TEST_F(HudChain, TheFrameEndHandsOnTheShrinkByteWhileTheFileSelectLasts) {
  std::array<bool, 4>& marks = gpu.screen_pass.bottom_marks;
  // Set once and not renewed, so the first frame end starts the scene and the three later ones let
  // it run out.
  state().file_select_mark = 1;
  marks = {true, true, true, true};
  hud->end_frame(context, gpu);
  EXPECT_EQ(state().shrink_all_handed, 1);
  EXPECT_EQ(state().scene_file_select, 1);
  // Only the middle two marks are cleared; the outer two keep their values.
  EXPECT_EQ(marks, (std::array<bool, 4>{true, false, false, true}));
  for (int frame = 0; frame < 3; ++frame) hud->end_frame(context, gpu);
  EXPECT_EQ(state().scene_file_select, 0);
  EXPECT_EQ(state().shrink_all_handed, 0);
}

// Run alone with VELMOR_PORTRAITS=0 (its own CTest entry): no draw reaches the layer.
TEST_F(HudChain, PortraitsOffLeavesEveryDrawAsIssued) {
  if (velmor::gpu::raster::portraits()) GTEST_SKIP() << "needs VELMOR_PORTRAITS=0";
  top();
  texture(64, 64, TEX_RGB565);
  state().scene_a = 1;
  // Would shift the quad by 60 pixels if a pass were reached, so a leak into the layer could not
  // go unnoticed.
  passes->move_by = 0.5F;
  EXPECT_GT(draw(quads(1)).amount, 0U);
  EXPECT_TRUE(passes->calls.empty());
}

}  // namespace
}  // namespace qel::hud
