/*
 * Puts quads given in bottom-screen pixels through the element pass and compares what lands in
 * `label_draws` with placements and fades worked out separately here. Positions go one way through
 * `vertex_at` into clip space; `row_of` and `column_of` read them back on the 240 by 320 screen,
 * and `top_of` reads the queued vertices on the 240 by 400 image. The mode parser, the triangle
 * builder and the cuts are also tested directly. The scales, the aspect and VELMOR_POWER_LABEL are
 * state outside the pass's arguments, so the fixture must set them before a test's first call.
 */
#include "qel-common/src/hud/power_label.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::shader::OutputVertex;
using velmor::testing::ScopedEnv;

// The queued draw must carry these words in registers 0x11D, 0x117 and 0x11E, in that order. The
// last one packs the width 240 low and the height less one, 399, from bit 12.
constexpr std::array<std::uint32_t, 3> LABEL_TOP{0x00300000, 0, 240 | 399u << 12};

// A vertex at `row` (along the bottom target's 240 pixels) and `column` (along its 320).
OutputVertex vertex_at(float row, float column,
                       std::array<float, 4> color = {0.5F, 0.5F, 0.5F, 1.0F}, float w = 1.0F) {
  // Row 0 to 240 becomes -1 to 1 and so does column 0 to 320, then all is multiplied by w so that
  // the divide restores it: row 180 gives x = 0.5 at w = 1. The z of -0.5 w matters too, since a
  // positive z on each vertex leaves the pass no box.
  OutputVertex v;
  v.position = {(row / 120 - 1) * w, (column / 160 - 1) * w, -0.5F * w, w};
  v.color = color;
  return v;
}
// Divides by w before scaling, so it also holds for vertices whose w is not 1: x / w = 0.5 reads
// back as (0.25 + 0.5) * 240 = 180.
float row_of(const OutputVertex& v) {
  return (v.position[0] / v.position[3] * 0.5F + 0.5F) * 240;
}
float column_of(const OutputVertex& v) {
  return (v.position[1] / v.position[3] * 0.5F + 0.5F) * 320;
}

// Two triangles over rows r0-r1 and columns c0-c1.
std::vector<OutputVertex> quad(float r0, float c0, float r1, float c1,
                               std::array<float, 4> color = {0.5F, 0.5F, 0.5F, 1.0F}) {
  // Both triangles share the diagonal from (r0, c0) to (r1, c1). The six vertices are a plain
  // list, which fits the zero that `label_regs` leaves in 0x25E; a strip needs its own vertices
  // and mode.
  return {vertex_at(r0, c0, color), vertex_at(r1, c0, color), vertex_at(r1, c1, color),
          vertex_at(r0, c0, color), vertex_at(r1, c1, color), vertex_at(r0, c1, color)};
}

// A bottom-screen register file textured from unit 0, stage 5 passing through.
std::vector<std::uint32_t> label_regs(std::uint32_t dims, std::uint32_t format) {
  // Registers not set here stay zero, so a test changes just those it is about. 0x41 and 0x43 hold
  // half of the bottom target's 240 and 320. The pair 0xF8 = 0x000F000F and 0xFA = 0 is what the
  // pass takes for an idle stage 5 that it may use for its fade.
  std::vector<std::uint32_t> regs(768, 0);
  regs[0x41] = to_float24(120);
  regs[0x43] = to_float24(160);
  regs[0x80] = 1;
  regs[0x82] = dims;
  regs[0x8E] = format;
  regs[0xF8] = 0x000F000F;
  regs[0x100] = 0x00E40000;
  return regs;
}

// The pass queues nothing while `top_target_known` is 0, so a test that expects a draw has to
// start from this state.
HudState with_top_image() {
  HudState s;
  s.top_target_known = 1;
  s.top_target = LABEL_TOP;
  return s;
}

// Where the element of `which` puts the bottom point (row, column) in the top image: the row
// along its 240 pixels and the column along its 400.
struct Anchors {
  // The `from` point of the bottom screen lands exactly on the `to` point of the top image; the
  // rest of the element is scaled around that pair.
  float from_column, from_row, to_column, to_row, scale;
};
// The expected position, computed without the pass. The squeeze acts on columns alone, both on the
// anchor and on the distance from it; rows take only the scale. For `which` 0 at row 190, column
// 10 this gives row 237 + 0.56 * (190 - 240) = 209 and column 168 + 0.56 * (10 - 124) = 104.16.
std::array<float, 2> placed(int which, float row, float column, float scale_setting = 1,
                            float squeeze = 1, std::uint8_t mode = 0) {
  // Indexed by `which`, so the order must match the numbers in the case table. The first three
  // anchors are squeezed towards column 0, the last one towards column 400, which keeps it at the
  // right edge. Mode 1 changes only the last one, lifting its row from 228 to 216.
  const std::array<Anchors, 4> anchors{{
      {124, 240, (400 - 232) * squeeze, 237, 0.56F},
      {297, 134, (400 - 269) * squeeze, 166, 0.44F},
      {40, 188, (400 - 374) * squeeze, 200, 0.5F},
      {320, 105, 400 - 8 * squeeze, mode == 1 ? 216.0F : 228.0F, 0.46F},
  }};
  const Anchors& a = anchors.at(static_cast<std::size_t>(which));
  const float o = a.scale * scale_setting;
  return {a.to_row + o * (row - a.from_row), a.to_column + o * squeeze * (column - a.from_column)};
}
// Half of 240 and half of 400 turn the clip range of -1 to 1 into top-image pixels.
std::array<float, 2> top_of(const OutputVertex& v) {
  return {(v.position[0] / v.position[3] + 1) * 120, (v.position[1] / v.position[3] + 1) * 200};
}

// Half the cross product of two edges, in square bottom-screen pixels. The absolute value makes
// the winding irrelevant, so a fan that turns the other way still counts as positive.
float area(const OutputVertex& a, const OutputVertex& b, const OutputVertex& c) {
  return std::abs((row_of(b) - row_of(a)) * (column_of(c) - column_of(a)) -
                  (row_of(c) - row_of(a)) * (column_of(b) - column_of(a))) /
         2;
}
// Comparing sums before and after a cut shows whether pieces were lost or doubled. One or two
// trailing vertices are not counted.
float total_area(const std::vector<OutputVertex>& triangles) {
  float sum = 0;
  for (std::size_t i = 0; i + 3 <= triangles.size(); i += 3) {
    sum += area(triangles[i], triangles[i + 1], triangles[i + 2]);
  }
  return sum;
}

// The triangle lies on one side of `line` of the axis `coordinate` reads.
bool on_one_side(std::span<const OutputVertex> t, float (*coordinate)(const OutputVertex&),
                 float line) {
  // Vertices on the cut belong to both sides and may miss the line by a rounding error, so each
  // side accepts them within this slack.
  constexpr float SLACK = 1e-3F;
  return std::ranges::all_of(
             t, [&](const OutputVertex& v) { return coordinate(v) <= line + SLACK; }) ||
         std::ranges::all_of(t,
                             [&](const OutputVertex& v) { return coordinate(v) >= line - SLACK; });
}

// Gives each test the same start: default aspect, scale 1 and no label mode in the environment.
// Expected values that leave out the scale and the squeeze depend on it.
class PowerLabel : public ::testing::Test {
 protected:
  PowerLabel() {
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
    velmor::gpu::raster::set_hud_scales(1, 1, true);
  }
  // The setters are free functions whose values outlast the fixture object, so the defaults are
  // put back for tests that run later in the same process, including those of other fixtures.
  ~PowerLabel() override {
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
    velmor::gpu::raster::set_hud_scales(1, 1, true);
  }
  // A value set in the shell that runs the tests would otherwise choose the mode. As a member it
  // covers the whole test body, and a test that wants a mode places its own `ScopedEnv` on top.
  ScopedEnv unset_mode{"VELMOR_POWER_LABEL", nullptr};
};

// The variable is changed between calls in one process, so a value cached at the first call would
// fail here. Words match exactly after trimming: "Above" and "OFF" fall back to the default.
TEST_F(PowerLabel, TheModeIsReadAtEveryCallTrimmedWithItsCaseKept) {
  EXPECT_EQ(power_label_mode(), 0);
  struct Case {
    const char* value;
    std::uint8_t mode;
  };
  // The bytes C2 A0 are a no-break space in UTF-8, which is trimmed like a blank, while a lone FF
  // is not valid UTF-8 and leads to the default. The literal before "bar" is split because "b" and
  // "a" are hex digits and would be read as part of the escape.
  for (const Case& c : std::vector<Case>{{"0", 2},
                                         {"off", 2},
                                         {"none", 2},
                                         {"bar", 1},
                                         {"above", 1},
                                         {"above_bar", 1},
                                         {" above ", 1},
                                         {"\t off\n", 2},
                                         {"\xC2\xA0"
                                          "bar",
                                          1},
                                         {"Above", 0},
                                         {"OFF", 0},
                                         {"", 0},
                                         {"above bar", 0},
                                         {"\xFF"
                                          "off",
                                          0}}) {
    const ScopedEnv env("VELMOR_POWER_LABEL", c.value);
    EXPECT_EQ(power_label_mode(), c.mode) << '"' << c.value << '"';
  }
}

// Each vertex carries its index as its row, so the order of the output can be read back as plain
// numbers.
TEST_F(PowerLabel, TrianglesOfStripsFansAndLists) {
  std::vector<OutputVertex> five;
  for (int i = 0; i < 5; ++i) five.push_back(vertex_at(static_cast<float>(i), 0));
  const auto indices = [](const std::vector<OutputVertex>& triangles) {
    std::vector<int> out;
    for (const OutputVertex& v : triangles) out.push_back(static_cast<int>(std::lround(row_of(v))));
    return out;
  };
  // The second triangle of a strip comes out as 2, 1, 3 and not 1, 2, 3: swapping the first two
  // vertices of every other triangle keeps the winding the same along the strip.
  EXPECT_EQ(indices(triangle_vertices(five, 1)), (std::vector<int>{0, 1, 2, 2, 1, 3, 2, 3, 4}));
  EXPECT_EQ(indices(triangle_vertices(five, 2)), (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  EXPECT_EQ(indices(triangle_vertices(five, 0)), (std::vector<int>{0, 1, 2}));
  // Mode 3 falls through to the list, as 0 does. Five vertices then hold one whole triangle, and
  // the last two are dropped.
  EXPECT_EQ(indices(triangle_vertices(five, 3)), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(triangle_vertices(std::span(five).first(2), 1).empty());
  EXPECT_TRUE(triangle_vertices(std::span(five).first(2), 2).empty());
}

TEST_F(PowerLabel, ATriangleAcrossRow233SplitsIntoItsTwoSides) {
  // Alpha 1 only at the vertex below the row: both cut points lie 0.35 of their edge from it.
  const std::vector<OutputVertex> triangle{vertex_at(220, 10, {1, 1, 1, 0}),
                                           vertex_at(240, 10, {1, 1, 1, 1}),
                                           vertex_at(220, 30, {1, 1, 1, 0}),
                                           // A trailing part that is dropped.
                                           vertex_at(0, 0), vertex_at(1, 1)};
  const std::vector<OutputVertex> split = split_triangles_at_row_233(triangle);
  struct Want {
    float row, column, alpha;
  };
  // Each cut edge runs 20 rows, and 13 of them lie before row 233, hence alpha 13 / 20 = 0.65; the
  // slanted edge has moved 0.35 * 20 = 7 columns from 10, to 17. The low-row side comes first, a
  // four-sided piece fanned into two triangles, then the corner at row 240.
  const std::vector<Want> want{{220, 10, 0},     {233, 10, 0.65F}, {233, 17, 0.65F},
                               {220, 10, 0},     {233, 17, 0.65F}, {220, 30, 0},
                               {233, 10, 0.65F}, {240, 10, 1},     {233, 17, 0.65F}};
  ASSERT_EQ(split.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(row_of(split[i]), want[i].row, 1e-3F) << i;
    EXPECT_NEAR(column_of(split[i]), want[i].column, 1e-3F) << i;
    EXPECT_NEAR(split[i].color[3], want[i].alpha, 1e-5F) << i;
    EXPECT_EQ(split[i].position[3], 1.0F) << i;
  }
  const std::vector<OutputVertex> whole(triangle.begin(), triangle.begin() + 3);
  // The whole triangle covers 20 * 20 / 2 = 200. The corner beyond the row is 7 * 7 / 2 = 24.5,
  // which leaves 175.5 for the first two triangles.
  EXPECT_NEAR(total_area(std::vector(split.begin(), split.begin() + 6)), 175.5F, 1e-2F);
  EXPECT_NEAR(total_area(std::vector(split.begin() + 6, split.end())), 24.5F, 1e-2F);
  EXPECT_NEAR(total_area(split), total_area(whole), 1e-2F);

  // Wholly on one side, or on the far side of the columns' cuts: the triangle as it was.
  EXPECT_EQ(split_triangles_at_column_7(whole), whole);
  EXPECT_EQ(split_triangles_at_column_314(whole), whole);
  const std::vector<OutputVertex> right{vertex_at(100, 300, {1, 1, 1, 1}),
                                        vertex_at(120, 320, {1, 1, 1, 1}),
                                        vertex_at(100, 320, {1, 1, 1, 1})};
  const std::vector<OutputVertex> cut = split_triangles_at_column_314(right);
  // Column 314 lies between the vertex at 300 and the two at 320, so this triangle really is cut.
  // The checks below ask that no area is lost and that no piece still straddles the line.
  EXPECT_GT(cut.size(), 3u);
  EXPECT_NEAR(total_area(cut), total_area(right), 1e-2F);
  for (std::size_t i = 0; i < cut.size(); i += 3) {
    EXPECT_TRUE(on_one_side(std::span(cut).subspan(i, 3), column_of, 314)) << i;
  }
}

// One element and the kind expected for it. `dims` and `format` go to registers 0x82 and 0x8E;
// `which` selects both the anchors in `placed` and the stage 5 constant.
struct CaseRow {
  const char* name;
  std::uint32_t dims, format;
  float r0, c0, r1, c1;  // the element's box: rows (v) and columns (u)
  bool tail_span;        // the label's tail recorded along rows 40-57
  int which;             // -1: nothing queued
};

TEST_F(PowerLabel, TheElementsKindComesFromItsBox) {
  constexpr std::uint32_t SMALL = 64u << 16 | 64;
  constexpr std::uint32_t TEXT = 512u << 16 | 128;
  // Neighbouring rows sit on either side of a limit, so a changed comparison shows up by name. A
  // top row of 190 is case 0, but 185.9375, just under 186, is nothing; the Etc1 element ending at
  // row 90 is case 1 and at 89 is case 3. The order of the tests inside the pass counts too, as
  // the first entry starts at column 10 and must still be case 0.
  const std::vector<CaseRow> rows{
      {"case 0 before case 2's columns", SMALL, TEX_RGBA4, 190, 10, 238, 120, false, 0},
      {"case 0 needs min v 186", SMALL, TEX_RGBA4, 185.9375F, 10, 238, 120, false, -1},
      {"case 1 by its low columns", SMALL, TEX_RGBA4, 40, 50, 100, 200, false, 1},
      {"case 1 left of 12 is not", SMALL, TEX_RGBA4, 40, 11, 100, 200, false, -1},
      {"case 1 of the text picture", TEXT, TEX_RGBA8, 60, 100, 90, 220, false, 1},
      {"the text picture at max v 85", TEXT, TEX_RGBA8, 60, 100, 85, 220, false, -1},
      {"case 1 of the Etc1 element at max v 90", SMALL, TEX_ETC1, 40, 104, 90, 200, false, 1},
      {"case 1 of the Etc1A4 element", SMALL, TEX_ETC1A4, 40, 104, 95, 200, false, 1},
      {"the Etc1 element above, case 3", SMALL, TEX_ETC1, 40, 104, 89, 200, false, 3},
      {"the Etc1 element at min u 100", SMALL, TEX_ETC1, 40, 100, 89, 200, false, -1},
      {"case 2", SMALL, TEX_RGBA4, 80, 5, 180, 40, false, 2},
      {"case 2 below row 190 is not", SMALL, TEX_RGBA4, 80, 5, 191, 40, false, -1},
      {"case 3 of the text picture without its tail", TEXT, TEX_RGBA8, 40, 104, 57, 230, false, -1},
      {"case 3 of the text picture along its tail", TEXT, TEX_RGBA8, 40, 104, 57, 230, true, 3},
  };
  for (const CaseRow& c : rows) {
    SCOPED_TRACE(c.name);
    // A new state for each entry keeps a recorded tail or a queued draw from deciding the next
    // one.
    HudState s = with_top_image();
    if (c.tail_span) {
      s.label_tail_seen = 1;
      s.label_tail_span = {40, 57};
    }
    const std::vector<std::uint32_t> regs = label_regs(c.dims, c.format);
    const std::vector<OutputVertex> element = quad(c.r0, c.c0, c.r1, c.c1);
    hud_pass_power_label(regs, s, element);
    if (c.which < 0) {
      EXPECT_TRUE(s.label_draws.empty());
      continue;
    }
    ASSERT_EQ(s.label_draws.size(), 1u);
    const DeferredDraw& d = s.label_draws[0];
    ASSERT_EQ(d.vertices.size(), element.size());
    for (std::size_t i = 0; i < element.size(); ++i) {
      // None of these elements is La4, so the pass only moves them: vertex count, order and colour
      // must come through unchanged.
      const std::array<float, 2> want = placed(c.which, row_of(element[i]), column_of(element[i]));
      EXPECT_NEAR(top_of(d.vertices[i])[0], want[0], 1e-3F) << i;
      EXPECT_NEAR(top_of(d.vertices[i])[1], want[1], 1e-3F) << i;
      EXPECT_EQ(d.vertices[i].color, element[i].color) << i;
    }
    // Indexed by `which`. The top byte is the alpha of stage 5's constant, so the kinds differ
    // slightly in how far they are faded: 0xDB is 219 / 255, about 0.86.
    constexpr std::array<std::uint32_t, 4> CONSTANTS{0xE0000000, 0xEB000000, 0xDB000000,
                                                     0xE0000000};
    EXPECT_EQ(d.regs[0xFB], CONSTANTS.at(static_cast<std::size_t>(c.which)));
  }
}

// Checks the register side of the pass on one case 2 element. Values are put into registers that
// the pass must clear, change or leave alone, so that an untouched zero cannot pass for a right
// answer.
TEST_F(PowerLabel, TheQueuedDrawIsAimedAtTheTopImageAndFadedByStageFive) {
  HudState s = with_top_image();
  std::vector<std::uint32_t> regs = label_regs(64u << 16 | 64, TEX_RGBA4);
  regs[0x107] = 0x1101;
  regs[0x25E] = 1u << 8;
  regs[0xF9] = 0x12;
  regs[0xFC] = 0x5;
  hud_pass_power_label(regs, s, quad(80, 5, 180, 40));
  ASSERT_EQ(s.label_draws.size(), 1u);
  const std::vector<std::uint32_t>& aimed = s.label_draws[0].regs;
  EXPECT_EQ(aimed[0x11D], LABEL_TOP[0]);
  EXPECT_EQ(aimed[0x117], LABEL_TOP[1]);
  EXPECT_EQ(aimed[0x11E], LABEL_TOP[2]);
  // The top image shares the bottom target's 240 pixels along x, so this half stays 120. The other
  // goes from 160 to 200, half of 400, and 0x00469000 is 200 as a float24.
  EXPECT_EQ(aimed[0x41], to_float24(120));
  EXPECT_EQ(aimed[0x43], 0x00469000u);
  EXPECT_EQ(aimed[0x83], 0b110u);
  EXPECT_EQ(aimed[0x107], 0x0100u);
  EXPECT_EQ(aimed[0x25E], 1u << 8);  // nothing rebuilt: the primitive stays
  // The draw came without blending, and an alpha fade shows only when blended, so bit 8 is
  // switched on and a blend function is supplied along with it.
  EXPECT_EQ(aimed[0x100], 0x00E40100u);
  EXPECT_EQ(aimed[0x101], 0x01760000u);
  // Stage 5 now multiplies the previous stage's alpha by its constant's alpha, while the colour
  // passes through. 0xF9 keeps its 0x12, but the 0x5 in 0xFC must go back to 0.
  EXPECT_EQ(aimed[0xF8], 0x00EF000Fu);
  EXPECT_EQ(aimed[0xF9], 0x12u);
  EXPECT_EQ(aimed[0xFA], 0x00010000u);
  EXPECT_EQ(aimed[0xFB], 0xDB000000u);
  EXPECT_EQ(aimed[0xFC], 0u);

  // A blending draw keeps its blend; a stage 5 of its own keeps the stage.
  struct Stage5 {
    std::uint32_t sources, combiner, blend;
    bool faded;
  };
  // The first entry already blends, so it gets the fade but keeps its own function 0x1234. The
  // other two use stage 5 themselves, one through its sources and one through its combiner; they
  // get neither the fade nor the forced blend, yet are still queued.
  for (const Stage5& c : std::vector<Stage5>{{0x000F000F, 0, 0x00E40100, true},
                                             {0x000E000F, 0, 0x00E40000, false},
                                             {0x000F000F, 1, 0x00E40000, false}}) {
    HudState t = with_top_image();
    std::vector<std::uint32_t> r = label_regs(64u << 16 | 64, TEX_RGBA4);
    r[0xF8] = c.sources;
    r[0xFA] = c.combiner;
    r[0x100] = c.blend;
    r[0x101] = 0x1234;
    hud_pass_power_label(r, t, quad(80, 5, 180, 40));
    ASSERT_EQ(t.label_draws.size(), 1u);
    const std::vector<std::uint32_t>& a = t.label_draws[0].regs;
    EXPECT_EQ(a[0x100], c.blend);
    EXPECT_EQ(a[0x101], 0x1234u);
    EXPECT_EQ(a[0xF8], c.faded ? 0x00EF000F : c.sources);
    EXPECT_EQ(a[0xFB], c.faded ? 0xDB000000 : 0u);
  }
}

// The same quad would be case 0 if it had a top target and visible vertices, so only the missing
// precondition can keep the queue empty.
TEST_F(PowerLabel, NothingWithoutATopImageOrABox) {
  const std::vector<std::uint32_t> regs = label_regs(64u << 16 | 64, TEX_RGBA4);
  HudState s;
  hud_pass_power_label(regs, s, quad(190, 10, 238, 120));
  EXPECT_TRUE(s.label_draws.empty());
  s = with_top_image();
  hud_pass_power_label(regs, s, {});
  std::vector<OutputVertex> behind = quad(190, 10, 238, 120);
  // With w = 1 a z of 0.1 puts each vertex outside the depth range, so none is left to span a box
  // although rows and columns are valid.
  for (OutputVertex& v : behind) v.position[2] = 0.1F;
  hud_pass_power_label(regs, s, behind);
  EXPECT_TRUE(s.label_draws.empty());
}

TEST_F(PowerLabel, TheScaleSettingAndTheSqueezeMoveThePlacement) {
  struct Setting {
    float hud_scale, aspect, scale, squeeze;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A scale that is not finite counts as 1, and others are held to 0.5 through 1.5: 2 gives 1.5,
  // 0.25 gives 0.5 and 1.2 stays. The squeeze is 5/3 divided by the aspect, so 2.5 gives 0.667 and
  // 1.6 gives 1.042. In the fourth entry, row 190 lands at 237 + 0.56 * 0.5 * (190 - 240) = 223.
  for (const Setting& c : std::vector<Setting>{
           {nan, velmor::gpu::raster::HUD_ASPECT_DEFAULT, 1, 1},
           {std::numeric_limits<float>::infinity(), velmor::gpu::raster::HUD_ASPECT_DEFAULT, 1, 1},
           {2, velmor::gpu::raster::HUD_ASPECT_DEFAULT, 1.5F, 1},
           {0.25F, 2.5F, 0.5F, 0.6666666F},
           {1.2F, 1.6F, 1.2F, 1.0416666F}}) {
    SCOPED_TRACE(c.hud_scale);
    velmor::gpu::raster::set_hud_scales(c.hud_scale, 1, true);
    velmor::gpu::raster::set_hud_aspect(c.aspect, c.aspect);
    HudState s = with_top_image();
    const std::vector<OutputVertex> element = quad(190, 10, 238, 120);
    hud_pass_power_label(label_regs(64u << 16 | 64, TEX_RGBA4), s, element);
    ASSERT_EQ(s.label_draws.size(), 1u);
    for (std::size_t i = 0; i < element.size(); ++i) {
      const std::array<float, 2> want =
          placed(0, row_of(element[i]), column_of(element[i]), c.scale, c.squeeze);
      EXPECT_NEAR(top_of(s.label_draws[0].vertices[i])[0], want[0], 1e-3F) << i;
      EXPECT_NEAR(top_of(s.label_draws[0].vertices[i])[1], want[1], 1e-3F) << i;
    }
  }
}

// Covers the La4 path of case 0, where the pass may rebuild the vertices: a small element stays a
// strip, a larger one becomes a list with its bright triangles cut and faded.
TEST_F(PowerLabel, BrightLa4ElementsOfTheCornerAreSplitAndFadedAtTheScreensEdges) {
  constexpr std::array<float, 4> WHITE{1, 1, 1, 0.8F};
  std::vector<std::uint32_t> regs = label_regs(64u << 16 | 64, TEX_LA4);
  regs[0x25E] = 1u << 8;  // a strip
  // 18 pixels along both axes: kept as it is.
  {
    HudState s = with_top_image();
    const std::vector<OutputVertex> small{vertex_at(200, 20, WHITE), vertex_at(218, 20, WHITE),
                                          vertex_at(200, 38, WHITE), vertex_at(218, 38, WHITE)};
    hud_pass_power_label(regs, s, small);
    ASSERT_EQ(s.label_draws.size(), 1u);
    EXPECT_EQ(s.label_draws[0].regs[0x25E], 1u << 8);
    ASSERT_EQ(s.label_draws[0].vertices.size(), 4u);
    for (const OutputVertex& v : s.label_draws[0].vertices) EXPECT_EQ(v.color, WHITE);
  }
  // A bright strip over the corner, then a dim one: the bright triangles cut and faded first.
  HudState s = with_top_image();
  const std::array<float, 4> dim{0.95F, 0.95F, 0.5F, 1};
  // The strip makes four triangles. The first two have only white vertices; the third has two
  // white ones and one dim one and still counts as dim, so a single dim vertex exempts a triangle
  // from the fade.
  const std::vector<OutputVertex> strip{vertex_at(220, 2, WHITE),  vertex_at(240, 2, WHITE),
                                        vertex_at(220, 40, WHITE), vertex_at(240, 40, WHITE),
                                        vertex_at(220, 60, dim),   vertex_at(240, 60, dim)};
  hud_pass_power_label(regs, s, strip);
  ASSERT_EQ(s.label_draws.size(), 1u);
  const DeferredDraw& d = s.label_draws[0];
  // Cut pieces no longer form a strip, so the mode has to become a list together with the
  // vertices. More than 12 vertices proves that cutting added triangles to the original four.
  EXPECT_EQ(d.regs[0x25E], 0u);
  ASSERT_GT(d.vertices.size(), 12u);
  ASSERT_EQ(d.vertices.size() % 3, 0u);
  // The two dim triangles are appended last and uncut, which makes the final six vertices the
  // boundary between both groups.
  const std::size_t faded = d.vertices.size() - 6;
  // Back on the bottom screen through case 0's anchors.
  const auto source = [](const OutputVertex& v) {
    const std::array<float, 2> top = top_of(v);
    return std::array<float, 2>{240 + (top[0] - 237) / 0.56F, 124 + (top[1] - 168) / 0.56F};
  };
  float bright_area = 0;
  for (std::size_t i = 0; i < d.vertices.size(); ++i) {
    const auto [row, column] = source(d.vertices[i]);
    // Alpha is multiplied by 0.62 and by two ramps, from 0 at row 240 to 1 at row 233 and from 0
    // at column 0 to 1 at column 7. The vertex at row 220, column 2 ends at 0.8 * 0.62 * 2 / 7 =
    // 0.142.
    const float fade = i < faded ? std::clamp((240 - row) / 7, 0.0F, 1.0F) * 0.62F *
                                       std::clamp(column / 7, 0.0F, 1.0F)
                                 : 1.0F;
    if (i < faded) {
      EXPECT_NEAR(d.vertices[i].color[3], WHITE[3] * fade, 1e-3F) << i;
    }
  }
  for (std::size_t i = 0; i < faded; i += 3) {
    std::array<OutputVertex, 3> t{};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto [row, column] = source(d.vertices[i + k]);
      t[k] = vertex_at(row, column);
    }
    bright_area += area(t[0], t[1], t[2]);
    // The ramps bend at row 233 and column 7. A triangle reaching across either line would
    // interpolate alpha straight over the bend, so each piece must lie on one side of both.
    EXPECT_TRUE(on_one_side(t, row_of, 233)) << i;
    EXPECT_TRUE(on_one_side(t, column_of, 7)) << i;
  }
  // The bright part spans rows 220 to 240 and columns 2 to 40, so the pieces have to add up to 20
  // * 38 = 760.
  EXPECT_NEAR(bright_area, 20.0F * 38.0F, 0.1F);
  // The dim triangles, (2, 3, 4) and (4, 3, 5) of the strip, unfaded at the end.
  for (std::size_t k = 0; k < 6; ++k) {
    constexpr std::array<std::size_t, 6> ORDER{2, 3, 4, 4, 3, 5};
    const auto [row, column] = source(d.vertices[faded + k]);
    EXPECT_NEAR(row, row_of(strip[ORDER[k]]), 1e-3F) << k;
    EXPECT_NEAR(column, column_of(strip[ORDER[k]]), 1e-3F) << k;
    EXPECT_EQ(d.vertices[faded + k].color, strip[ORDER[k]].color) << k;
  }
}

// The tail is recorded in all three modes, even when it is not drawn, because a later text label
// is recognised by the recorded rows.
TEST_F(PowerLabel, TheLabelsTailIsMarkedAndKeptOnlyAboveTheBar) {
  constexpr std::array<float, 4> WHITE{1, 1, 1, 1};
  const std::vector<std::uint32_t> regs = label_regs(64u << 16 | 64, TEX_LA4);
  // Four quads, 24 vertices, all below row 42.05.
  std::vector<OutputVertex> tail;
  for (int k = 0; k < 4; ++k) {
    // The quads are 10 columns wide with gaps of 2, so together they run from column 150 to 196.
    const float c0 = 150 + 12.0F * static_cast<float>(k);
    const std::vector<OutputVertex> q = quad(50, c0, 60, c0 + 10, WHITE);
    tail.insert(tail.end(), q.begin(), q.end());
  }
  struct Mode {
    const char* value;
    bool queued;
    std::uint8_t mode;
  };
  for (const Mode& m :
       std::vector<Mode>{{nullptr, false, 0}, {"off", false, 2}, {"above", true, 1}}) {
    SCOPED_TRACE(m.value == nullptr ? "unset" : m.value);
    const ScopedEnv env("VELMOR_POWER_LABEL", m.value);
    HudState s = with_top_image();
    hud_pass_power_label(regs, s, tail);
    EXPECT_EQ(s.label_tail_seen, 1u);
    EXPECT_NEAR(s.label_tail_span[0], 50, 1e-3F);
    EXPECT_NEAR(s.label_tail_span[1], 60, 1e-3F);
    ASSERT_EQ(s.label_draws.size(), m.queued ? 1u : 0u);
    if (!m.queued) continue;
    const DeferredDraw& d = s.label_draws[0];
    ASSERT_EQ(d.vertices.size(), tail.size());
    EXPECT_EQ(d.regs[0x25E], 0u);
    for (std::size_t i = 0; i < tail.size(); ++i) {
      // Mode 1 uses the anchor row 216, so the tail's row 50 lands at 216 + 0.46 * (50 - 105) =
      // 190.7. The white alpha of 1 becomes 0.88 here, not the 0.6 of the default mode below.
      const std::array<float, 2> want = placed(3, row_of(tail[i]), column_of(tail[i]), 1, 1, 1);
      EXPECT_NEAR(top_of(d.vertices[i])[0], want[0], 1e-3F) << i;
      EXPECT_NEAR(top_of(d.vertices[i])[1], want[1], 1e-3F) << i;
      EXPECT_NEAR(d.vertices[i].color[3], 0.88F, 1e-5F) << i;
    }
  }

  // A label above row 42 and its tail below: without the mode only the part above stays.
  HudState s = with_top_image();
  std::vector<OutputVertex> label = tail;
  // Rows 50 and 60 become 30 and 46, so each quad crosses row 42. The recorded span then begins at
  // the cut, 42, and ends at 46.
  for (std::size_t i = 0; i < label.size(); ++i) {
    label[i] = vertex_at(row_of(tail[i]) < 55 ? 30.0F : 46.0F, column_of(tail[i]), WHITE);
  }
  hud_pass_power_label(regs, s, label);
  ASSERT_EQ(s.label_draws.size(), 1u);
  EXPECT_EQ(s.label_tail_seen, 1u);
  EXPECT_NEAR(s.label_tail_span[0], 42, 1e-3F);
  EXPECT_NEAR(s.label_tail_span[1], 46, 1e-3F);
  const DeferredDraw& d = s.label_draws[0];
  for (const OutputVertex& v : d.vertices) {
    // Inverts case 3's placement in the default mode, anchor row 228: row 42 was drawn at 228 -
    // 0.46 * 63 = 199.02. The kept rows, 30 to 42, lie past the six-row ramp at the top edge, so
    // the expected alpha is 0.6 throughout.
    const float row = 105 + (top_of(v)[0] - 228) / 0.46F;
    EXPECT_LE(row, 42.001F);
    EXPECT_NEAR(v.color[3], 0.6F * std::clamp(row / 6, 0.0F, 1.0F), 1e-3F);
  }
}

}  // namespace
}  // namespace qel::hud
