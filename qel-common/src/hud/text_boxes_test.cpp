#include "qel-common/src/hud/text_boxes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "testing/gpu/quiet_hud.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::raster::test::DrawFixture;
using velmor::gpu::shader::OutputVertex;

// A triangle over rows r0-r1 and columns c0-c1 of the 512 x 128 target.
std::vector<OutputVertex> glyph(float r0, float r1, float c0 = 10, float c1 = 20) {
  std::vector<OutputVertex> out(3);
  const auto at = [](float column, float row) {
    OutputVertex v;
    v.position = {column / 512 * 2 - 1, row / 128 * 2 - 1, 0, 1};
    return v;
  };
  out[0] = at(c0, r0);
  out[1] = at(c1, r0);
  out[2] = at(c0, r1);
  return out;
}

class TextBoxes : public DrawFixture {
 protected:
  void record(const std::vector<OutputVertex>& list, bool text) {
    regs()[0x80] = text ? 1 : 0;
    regs()[0x8E] = text ? TEX_A4 : TEX_RGBA8;
    record_text_boxes(
        *gpu.regs, gpu, state,
        velmor::gpu::raster::DrawVertices{velmor::gpu::raster::DrawVertices::Shaded{list}});
  }
  [[nodiscard]] std::vector<std::pair<float, float>> rows() const {
    std::vector<std::pair<float, float>> out;
    for (const TextBox& b : state.text_boxes) out.emplace_back(b.row_min, b.row_max);
    return out;
  }
  HudState state;
};

TEST_F(TextBoxes, GlyphsGrowOrStartBoxesAndOtherDrawsRemoveTheRowsTheyCover) {
  using Rows = std::vector<std::pair<float, float>>;
  record(glyph(10, 20), true);
  record(glyph(16, 26), true);  // overlap 4, below half of its 10 rows: a box of its own
  EXPECT_EQ(rows(), (Rows{{10, 20}, {16, 26}}));
  record(glyph(12, 22, 30, 40), true);  // overlap 8: joins the first
  EXPECT_EQ(rows(), (Rows{{10, 22}, {16, 26}}));
  EXPECT_EQ(state.text_boxes[0].column_max, 40);
  EXPECT_EQ(state.text_box_tags, (std::vector<std::uint32_t>(2, text_box_tag(regs()[0x11D]))));

  record(glyph(0, 11), false);  // a clear over rows 0-11
  EXPECT_EQ(rows(), (Rows{{16, 26}}));
  record(glyph(26, 40), false);  // touching is no overlap
  EXPECT_EQ(rows(), (Rows{{16, 26}}));

  // Past 63 boxes the oldest goes first.
  for (float i = 0; i < 65; ++i) record(glyph(30 + i, 30.5F + i), true);
  ASSERT_EQ(state.text_boxes.size(), TEXT_BOXES_HELD);
  EXPECT_EQ(rows().front(), (std::pair<float, float>{31, 31.5F}));
  EXPECT_EQ(rows().back(), (std::pair<float, float>{94, 94.5F}));
  EXPECT_EQ(state.text_box_tags.size(), TEXT_BOXES_HELD);
}

TEST(TextBoxTags, TaggedBoxesKeepTheirTargetsAndTheUntagged) {
  const std::vector<TextBox> boxes{{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 0, 0}};
  const std::vector<std::uint32_t> tags{0x100, 0, 0x200};
  EXPECT_EQ(collect_tagged_items(boxes, tags, 0x200), (std::vector<TextBox>{boxes[1], boxes[2]}));
  EXPECT_EQ(text_box_tag(0xF0000001), 0x00000008U);
}

// A quad of six vertices from clip (x0, y0) to (x1, y1); texture coordinate 2 runs u along y
// from u0 to u1 and v along x from 0 to 1.
std::vector<OutputVertex> strip_quad(float x0, float x1, float y0, float y1, float u0 = 0,
                                     float u1 = 1) {
  std::vector<OutputVertex> out;
  const auto at = [&](float u, float v) {
    OutputVertex p;
    const float t = (u - u0) / (u1 - u0);
    p.position = {x0 + (x1 - x0) * v, y0 + (y1 - y0) * t, 0, 1};
    p.color = {1, 1, 1, 1};
    p.texcoords = {u, v, 0, 0, u, v};
    return p;
  };
  for (const auto& [u, v] :
       std::vector<std::pair<float, float>>{{u0, 0}, {u0, 1}, {u1, 0}, {u1, 0}, {u0, 1}, {u1, 1}}) {
    out.push_back(at(u, v));
  }
  return out;
}

TEST(TextStripSplit, PiecesPerRowBoxCentredOnTheMiddle) {
  std::vector<OutputVertex> strip = strip_quad(-0.8F, -0.4F, -0.5F, 0.5F);
  const std::vector<OutputVertex> second = strip_quad(-0.8F, -0.4F, -0.5F, 0.5F);
  strip.insert(strip.end(), second.begin(), second.end());
  // Given out of order: the split sorts them by their first row.
  const std::vector<TextBox> boxes{{48, 64, 128, 256}, {16, 32, 128, 256}, {80, 96, 128, 256}};
  const std::optional<std::vector<OutputVertex>> split = hud_split_text_quads(strip, boxes);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 36U);
  // Cuts along v at 0, 0.3125, 0.5625 and 1; the centre of columns 0.25-0.5 moves to y 0.
  const std::vector<float> cuts{0, 0.3125F, 0.5625F, 1};
  for (std::size_t q = 0; q < 2; ++q) {
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t k = 0; k < 6; ++k) {
        const OutputVertex& got = (*split)[q * 18 + i * 6 + k];
        const OutputVertex& from = strip[k];
        const float level = from.texcoords[5] == 0 ? cuts[i] : cuts[i + 1];
        EXPECT_FLOAT_EQ(got.position[0], -0.8F + 0.4F * level) << q << i << k;
        EXPECT_FLOAT_EQ(got.position[1], from.position[1] + 0.125F) << q << i << k;
        EXPECT_FLOAT_EQ(got.texcoords[5], level) << q << i << k;
      }
    }
  }

  struct Case {
    const char* name;
    std::vector<OutputVertex> vertices;
    std::vector<TextBox> boxes;
  };
  std::vector<OutputVertex> differing = strip_quad(-0.8F, -0.4F, -0.5F, 0.5F);
  const std::vector<OutputVertex> off = strip_quad(-0.8F, -0.4F, -0.5F, 0.5F, 0.0011F, 1.0011F);
  differing.insert(differing.end(), off.begin(), off.end());
  const std::vector<Case> nothing{
      {"quads 0.0011 apart", differing, boxes},
      {"no boxes", strip_quad(-0.8F, -0.4F, -0.5F, 0.5F), {}},
      {"no box inside the strip's rows", strip_quad(-0.8F, -0.4F, -0.5F, 0.5F), {{0, 0, 0, 512}}},
      {"five vertices", std::vector<OutputVertex>(5), boxes},
  };
  for (const Case& c : nothing) EXPECT_FALSE(hud_split_text_quads(c.vertices, c.boxes)) << c.name;
}

TEST(TextStripSplit, ARowPastTheQuadReachesAtMostNinetyEightHundredthsFromItsCentre) {
  // The quad shows u 0.25-0.75 over clip y -0.9 to 0.9; the box spans columns 0.125-0.875.
  const std::vector<OutputVertex> strip = strip_quad(-0.8F, -0.4F, -0.9F, 0.9F, 0.25F, 0.75F);
  const std::optional<std::vector<OutputVertex>> split =
      hud_split_text_quads(strip, std::vector<TextBox>{{32, 96, 64, 448}});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 6U);
  for (std::size_t k = 0; k < 6; ++k) {
    const float want = strip[k].texcoords[4] == 0.25F ? -0.98F : 0.98F;
    EXPECT_NEAR((*split)[k].position[1], want, 1e-5F) << k;
  }
}

TEST(RightColumn, BoundsOfTheFirstQuad) {
  struct Case {
    float min_a, max_a, min_b, max_b;
    bool holds;
  };
  // a along the 240-pixel axis, b along the 400-pixel one.
  const std::vector<Case> cases{
      {2.01F, 12.02F, 100, 300, true}, {1.99F, 12, 100, 300, false},
      {4, 71.99F, 100, 300, true},     {4, 72.01F, 100, 300, false},
      {20, 29.99F, 100, 300, false},   {2.5F, 70.49F, 100, 300, true},
      {2.5F, 70.51F, 100, 300, false}, {20, 40, 150, 200.01F, true},
      {20, 40, 150, 199.99F, false},   {20, 40, 150, 397.99F, true},
      {20, 40, 150, 398.01F, false},   {20, 40, 1.99F, 300, false},
      {20, 40, 292.5F, 300, false},
  };
  for (const Case& c : cases) {
    const std::vector<OutputVertex> quad =
        strip_quad(c.min_a / 120 - 1, c.max_a / 120 - 1, c.min_b / 200 - 1, c.max_b / 200 - 1);
    EXPECT_EQ(is_right_column_quads(quad), c.holds)
        << c.min_a << " " << c.max_a << " " << c.min_b << " " << c.max_b;
  }
  std::vector<OutputVertex> two = strip_quad(-0.9F, -0.6F, -0.5F, 0.5F);
  const std::vector<OutputVertex> off = strip_quad(-0.9F, -0.6F, -0.5F, 0.5F, 0.0011F, 1.0011F);
  two.insert(two.end(), off.begin(), off.end());
  EXPECT_FALSE(is_right_column_quads(two));
  EXPECT_TRUE(is_right_column_quads(std::span(two).subspan(0, 6)));
  EXPECT_FALSE(is_right_column_quads(std::span(two).subspan(0, 5)));
}

// The right column's step through the layer: a 512 x 128 Rgba8 text picture shown as a strip.
class RightColumnStep : public DrawFixture {
 protected:
  class CountingEnds : public HudPasses {
   public:
    void end_frame(const velmor::gpu::MemoryContext&, velmor::gpu::Gpu&, HudState&) override {
      ++ends;
    }
    int ends = 0;
  };

  RightColumnStep() {
    auto passes = std::make_unique<CountingEnds>();
    counting = passes.get();
    auto layer = std::make_unique<GameHud>(std::move(passes));
    hud = layer.get();
    gpu.hud = std::move(layer);
    target(240, 400);
    checkerboard(0);
    // An opaque white text picture.
    std::fill_n(vram().begin() + CHECKER_AT, 512 * 128 * 4, std::uint8_t{0xFF});
    regs()[0x82] = 0x02000080;
    regs()[0x8E] = TEX_RGBA8;
    hud->state().fold_flags = {1, 1, 0, 0};
    hud->state().top_target_known = 1;
    hud->state().top_target[0] = regs()[0x11D];
  }
  ~RightColumnStep() override {
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
  }

  // The strip over window x 10-40 and y 100-300; texture coordinate 2 runs u along y.
  [[nodiscard]] std::vector<OutputVertex> strip() const {
    std::vector<OutputVertex> list;
    quad(list, 10, 100, 40, 300, {1, 1, 1, 1});
    for (OutputVertex& v : list) {
      v.texcoords[4] = v.texcoords[1];
      v.texcoords[5] = v.texcoords[0];
    }
    return list;
  }
  // Raw Rgba8 bytes as stored (A, B, G, R) of window pixel (x, y).
  std::array<std::uint8_t, 4> stored(std::uint32_t x, std::uint32_t y) {
    const std::size_t at =
        color_offset + 4 * velmor::gpu::raster::tiled_pixel_index(x, y, 240, 400);
    return {vram()[at], vram()[at + 1], vram()[at + 2], vram()[at + 3]};
  }

  CountingEnds* counting = nullptr;
  GameHud* hud = nullptr;
};

TEST_F(RightColumnStep, TheFrameEndRunsOnceAndTheLineIsCentredNarrowedOverItsShadow) {
  // One text line over columns 128-256 of the picture: its centre is a quarter and an eighth
  // along u, 25 pixels below the middle.
  hud->state().text_boxes = {{32, 96, 128, 256}};
  hud->state().text_box_tags = {0};
  hud->state().frames_since_right_column = 9;
  velmor::gpu::raster::set_hud_aspect(2.5F, 2.5F);
  const std::vector<OutputVertex> list = strip();
  EXPECT_EQ(draw(list), (velmor::gpu::raster::DrawResult{true, 0}));
  EXPECT_EQ(counting->ends, 1);
  EXPECT_TRUE(gpu.top_frame.end_frame_suppressed);
  // Set to 0 by the step, then counted by the frame end the step ran.
  EXPECT_EQ(hud->state().frames_since_right_column, 1U);
  EXPECT_EQ(hud->state().redraw_in_progress, 0);

  // Moved by 25 pixels to 125-325, then narrowed by 2/3 about 200: rows 150 to 283, the shadow a
  // row higher.
  using Bytes = std::array<std::uint8_t, 4>;
  const Bytes white{0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes shadow{192, 0, 0, 0};
  const Bytes none{};
  struct Case {
    std::uint32_t x, y;
    Bytes want;
  };
  for (const Case& c : std::vector<Case>{{25, 151, white},
                                         {25, 282, white},
                                         {25, 148, none},
                                         {25, 110, none},
                                         {25, 290, none},
                                         {9, 200, shadow},
                                         {25, 283, shadow},
                                         {40, 200, none}}) {
    EXPECT_EQ(stored(c.x, c.y), c.want) << c.x << ", " << c.y;
  }

  // The next such draw of the frame does not end it again.
  EXPECT_EQ(draw(list), (velmor::gpu::raster::DrawResult{true, 0}));
  EXPECT_EQ(counting->ends, 1);
}

TEST_F(RightColumnStep, QuadsOutsideTheColumnGoOn) {
  std::vector<OutputVertex> list;
  quad(list, 100, 100, 130, 300, {1, 1, 1, 1});
  EXPECT_GT(draw(list).amount, 0U);
  EXPECT_EQ(counting->ends, 0);
  EXPECT_FALSE(gpu.top_frame.end_frame_suppressed);
}

TEST_F(RightColumnStep, GlyphRowsDrawnIntoTheTextTargetBecomeItsBoxes) {
  target(512, 128);
  regs()[0x80] = 1;
  regs()[0x8E] = TEX_A4;
  std::vector<OutputVertex> glyphs;
  quad(glyphs, 100, 16, 140, 32, {1, 1, 1, 1});
  quad(glyphs, 150, 18, 190, 30, {1, 1, 1, 1});
  quad(glyphs, 100, 48, 200, 64, {1, 1, 1, 1});
  EXPECT_GT(draw(glyphs).amount, 0U);  // drawn as well
  EXPECT_EQ(hud->state().text_boxes,
            (std::vector<TextBox>{{16, 32, 100, 190}, {48, 64, 100, 200}}));
  // A clear over the first line's rows.
  regs()[0x80] = 0;
  std::vector<OutputVertex> clear;
  quad(clear, 0, 0, 512, 40, {0, 0, 0, 0});
  EXPECT_GT(draw(clear).amount, 0U);
  EXPECT_EQ(hud->state().text_boxes, (std::vector<TextBox>{{48, 64, 100, 200}}));
}

}  // namespace
}  // namespace qel::hud
