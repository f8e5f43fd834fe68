/*
 * Checks the word-level register rewrites behind the key fill, the fade and the shadow, the u, v
 * geometry the patches share, and the pixels these draws leave behind. The register checks start
 * from a known file and compare the rewritten copy as a map of changed words, so an unexpected
 * change fails as surely as a missing one. The pixel checks set up a target in the fixture's video
 * memory first, draw, then read raw bytes back through the tile order. Each fixture test starts
 * with a new HudState, but draws within one test share it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/fade_and_shadow.hpp"
#include "qel-common/src/hud/patches/key_fill.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "testing/gpu/quiet_hud.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::raster::test::DrawFixture;

// With every bit set, any bit that a rewrite clears shows up in the comparison. A word rewritten
// to all ones looks untouched, which combiner_words has to allow for.
std::vector<std::uint32_t> all_ones() {
  return std::vector<std::uint32_t>(768, 0xFFFFFFFF);
}

// The words that differ between two files, by register.
std::map<std::size_t, std::uint32_t> changed(const std::vector<std::uint32_t>& from,
                                             const std::vector<std::uint32_t>& to) {
  // Words past the end of `from` count as changed whatever they hold, while words that only `from`
  // has are ignored.
  std::map<std::size_t, std::uint32_t> out;
  for (std::size_t i = 0; i < to.size(); ++i) {
    if (i >= from.size() || from[i] != to[i]) out[i] = to[i];
  }
  return out;
}

// The words both key fill forms must write into an all-ones file. The first stage puts out the
// constant key held in 0xC3, and 0x80 loses its low three bits.
std::map<std::size_t, std::uint32_t> combiner_words(std::uint32_t key) {
  std::map<std::size_t, std::uint32_t> w{
      {0xC0, 0x000E000E}, {0xC1, 0}, {0xC2, 0}, {0xC4, 0}, {0x80, 0xFFFFFFF8}};
  // A key of all ones equals the starting word, so it would not appear among the changes.
  if (key != 0xFFFFFFFF) w[0xC3] = key;
  // The other five stages each get one source word, then four words of zero: 0xC8 is followed by
  // 0xC9 to 0xCC.
  for (const std::size_t stage : {0xC8U, 0xD0U, 0xD8U, 0xF0U, 0xF8U}) {
    w[stage] = 0x000F000F;
    for (std::size_t k = 1; k <= 4; ++k) w[stage + k] = 0;
  }
  return w;
}

TEST(KeyFill, BothFormsWordByWord) {
  const std::vector<std::uint32_t> regs = all_ones();
  std::map<std::size_t, std::uint32_t> full = combiner_words(KEY_MAGENTA);
  // The full form adds these to the combiner words. 0xFFFFFCFF has only bits 8 and 9 cleared, the
  // field that WeaponPatchDraw::triangle_list() reads as 0 for a triangle list.
  full.insert({{0x25E, 0xFFFFFCFF},
               {0x40, 0},
               {0x65, 0},
               {0x104, 0},
               {0x105, 0},
               {0x100, 0x00E40100},
               {0x101, 0x01010000},
               {0x107, 0x00000F00},
               {0x113, 0xF}});
  EXPECT_EQ(changed(regs, key_fill(regs, KEY_MAGENTA)), full);
  EXPECT_EQ(changed(regs, key_fill_combiner(regs, KEY_CYAN)), combiner_words(KEY_CYAN));
  // A short file is copied whole, zero past its end.
  const std::vector<std::uint32_t> short_file(300, 7);
  // Word 0x25E is 606, past the 300 words given, and the combiner form does not write it, so it
  // must read 0. Word 299 lies inside the short file and keeps its 7.
  const std::vector<std::uint32_t> copy = key_fill_combiner(short_file, KEY_BLUE);
  ASSERT_EQ(copy.size(), 768U);
  EXPECT_EQ(copy[299], 7U);
  EXPECT_EQ(copy[0x25E], 0U);
}

// The corner at x = 3 lies well past the clip edge at 1, which lets a single triangle cover the
// whole screen with no diagonal seam.
TEST(KeyFill, KeysHoldRedInTheLowByte) {
  const auto triangle = full_screen_triangle(KEY_CYAN);
  EXPECT_EQ(triangle[0].color, (std::array<float, 4>{0, 1, 1, 1}));
  EXPECT_EQ(full_screen_triangle(KEY_BLUE)[1].color, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(full_screen_triangle(KEY_MAGENTA)[2].color, (std::array<float, 4>{1, 0, 1, 1}));
  EXPECT_EQ(triangle[1].position, (std::array<float, 4>{3, -1, 0, 1}));
  EXPECT_EQ(triangle[2].texcoords, (std::array<float, 6>{0, 0, 0, 1, 0, 0}));
}

class PatchDraws : public DrawFixture {
 protected:
  // The colour buffer's raw Rgba8 words as stored (A, B, G, R bytes) of window pixel (x, y).
  std::array<std::uint8_t, 4> stored(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                     std::uint32_t height) {
    // Pixels are stored in tiles, so the index has to come from tiled_pixel_index and not from y *
    // width + x. Each pixel takes four bytes.
    const std::size_t at =
        color_offset + 4 * velmor::gpu::raster::tiled_pixel_index(x, y, width, height);
    return {vram()[at], vram()[at + 1], vram()[at + 2], vram()[at + 3]};
  }
  void fill_target(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> abgr) {
    // Filling in plain memory order is enough, because every pixel gets the same value and the
    // tile order then makes no difference.
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
      for (std::size_t b = 0; b < 4; ++b) vram()[color_offset + 4 * i + b] = abgr[b];
    }
  }
  HudState state;
};

TEST_F(PatchDraws, TheFullScreenTriangleCoversTheBottomTargetInTheKey) {
  target(240, 320);
  // The fill starts from the registers target() has set, so the words it leaves alone still point
  // at this colour buffer.
  const std::vector<std::uint32_t> regs = key_fill(*gpu.regs, KEY_MAGENTA);
  const auto triangle = full_screen_triangle(KEY_MAGENTA);
  const velmor::gpu::raster::DrawResult r = velmor::gpu::raster::draw(
      regs, context, gpu,
      velmor::gpu::raster::DrawVertices{velmor::gpu::raster::DrawVertices::Shaded{triangle}});
  EXPECT_EQ(r.amount, 240U * 320U);
  // Misses are counted so that a bad fill gives one failure and not up to 76,800 of them.
  std::uint32_t wrong = 0;
  for (std::uint32_t y = 0; y < 320; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      if (stored(x, y, 240, 320) != std::array<std::uint8_t, 4>{0xFF, 0xFF, 0x00, 0xFF}) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0U);
}

TEST(PatchGeometry, BoxesPointsAndThePositionCheck) {
  // An empty list gives an inverted box, its minimum at the largest float and its maximum at the
  // lowest. Range tests on such a box can pass by accident, so callers have to think of empty
  // lists.
  const PatchBox empty = patch_box({}, BOTTOM_ROWS);
  EXPECT_EQ(empty.min_u, 3.4028235e38F);
  EXPECT_EQ(empty.max_v, -3.4028235e38F);

  velmor::gpu::shader::OutputVertex v;
  // With w = 2 the point divides to 0.25, -0.25, or 0.625 and 0.375 of the way across. As u and v
  // count back from the far edges, that gives u = 240 - 150 = 90 and v = 320 - 120 = 200.
  v.position = {0.5F, -0.5F, 0, 2};
  const PatchPoint p = patch_point(v, BOTTOM_ROWS);
  EXPECT_FLOAT_EQ(p.u, 240 - 0.625F * 240);
  EXPECT_FLOAT_EQ(p.v, 320 - 0.375F * 320);
  velmor::gpu::shader::OutputVertex moved = v;
  // The centre writes back as x = y = 0 and w stays 2. Writing back multiplies by w, which is why
  // the old point returns to 0.5 and not to 0.25.
  patch_write_back(moved, {120, 160}, BOTTOM_ROWS);
  EXPECT_EQ(moved.position, (std::array<float, 4>{0, 0, 0, 2}));
  patch_write_back(moved, p, BOTTOM_ROWS);
  EXPECT_FLOAT_EQ(moved.position[0], 0.5F);  // back where it was
  EXPECT_FLOAT_EQ(moved.position[1], -0.5F);
  // One factor scales both axes: u = (15 - 10) * 2 + 5 = 15, and v = 0.75 * ((30 - 20) * 2 + 4) =
  // 18.
  const AffineMove move{10, 2, 5, 20, 4};
  const PatchPoint to = move.apply({15, 30});
  EXPECT_FLOAT_EQ(to.u, 15);
  EXPECT_FLOAT_EQ(to.v, 0.75F * 24);

  struct Case {
    float w;
    bool movable;
  };
  // The limit on w is exclusive: 0.0001 is refused and 0.00011 passes. The first vertex is fine in
  // every case, so one bad vertex is enough to refuse the whole list.
  for (const Case c : {Case{0.0001F, false}, Case{0.00011F, true},
                       Case{std::numeric_limits<float>::quiet_NaN(), false},
                       Case{std::numeric_limits<float>::infinity(), false}, Case{1, true}}) {
    velmor::gpu::shader::OutputVertex a;
    a.position = {0, 0, 0, 1};
    velmor::gpu::shader::OutputVertex b;
    b.position = {0, 0, 0, c.w};
    const std::array<velmor::gpu::shader::OutputVertex, 2> list{a, b};
    EXPECT_EQ(positions_movable(list), c.movable) << c.w;
  }
}

TEST_F(PatchDraws, TheFadeDrawsNothingAtTheThresholdAndClearsAlphaOnly) {
  target(240, 400);
  DeferredDraw saved{std::vector<std::uint32_t>(gpu.regs->begin(), gpu.regs->end()), {}};
  quad(saved.vertices, 10, 10, 50, 50, {1, 0, 0, 1});
  fill_target(240, 400, {0xFF, 200, 0, 0});

  // At exactly 0.004 nothing may be drawn, so the opaque blue background stays as it was.
  draw_patch_6(context, gpu, state, saved, 0.004F, false);
  EXPECT_EQ(stored(20, 20, 240, 400), (std::array<std::uint8_t, 4>{0xFF, 200, 0, 0}));

  // With the last argument true only the alpha byte goes to 0 inside the quad. Blue stays 200 and
  // no red arrives, although the saved vertices are red.
  draw_patch_6(context, gpu, state, saved, 0.9F, true);
  EXPECT_EQ(stored(20, 20, 240, 400), (std::array<std::uint8_t, 4>{0x00, 200, 0, 0}));
  EXPECT_EQ(stored(60, 60, 240, 400), (std::array<std::uint8_t, 4>{0xFF, 200, 0, 0}));
  EXPECT_EQ(state.redraw_in_progress, 0);
}

TEST_F(PatchDraws, AHalfFadeBlendsAtOneHundredAndTwentyEight) {
  target(240, 400);
  DeferredDraw saved{std::vector<std::uint32_t>(gpu.regs->begin(), gpu.regs->end()), {}};
  quad(saved.vertices, 10, 10, 50, 50, {1, 0, 0, 1});
  // 0.5 * 255 = 127.5 rounds to 128, which goes in the top byte of 0xFB.
  const std::vector<std::uint32_t> words = fade_registers(saved, state, 0.5F);
  EXPECT_EQ(words[0xFB], 128U << 24);
  // The colour buffer stays the draw's own while the top image is unknown.
  for (const std::size_t r : {0x11DUL, 0x117UL, 0x11EUL}) EXPECT_EQ(words[r], saved.regs[r]);
  HudState known;
  known.top_target_known = 1;
  known.top_target = {1, 2, 3};
  const std::vector<std::uint32_t> moved = fade_registers(saved, known, 0.5F);
  EXPECT_EQ((std::array<std::uint32_t, 3>{moved[0x11D], moved[0x117], moved[0x11E]}),
            (std::array<std::uint32_t, 3>{1, 2, 3}));

  fill_target(240, 400, {0xFF, 200, 0, 0});
  draw_patch_6(context, gpu, state, saved, 0.5F, false);
  const std::array<std::uint8_t, 4> got = stored(20, 20, 240, 400);
  // Source red at 128/255 over the blue background; alpha the source's.
  const double a = 128.0 / 255.0;
  // Alpha is written unblended as 128, while the colours mix: blue comes to 200 * (127 / 255),
  // about 99.6, and red to 128.
  EXPECT_EQ(got[0], 128);
  EXPECT_NEAR(got[1], 200 * (1 - a), 1.0);
  EXPECT_EQ(got[2], 0);
  EXPECT_NEAR(got[3], 255 * a, 1.0);
}

TEST_F(PatchDraws, TheShadowIsTheShapeOnePixelOffBlackAtThreeQuartersOfTheTexturesAlpha) {
  target(240, 400);
  checkerboard(0);  // texture alpha 255
  // The low ten bits 0x3FF are -1 in two's complement and the upper half is +1, so the shape moves
  // one pixel left in x and one up in y's count.
  EXPECT_EQ(shadow_registers(*gpu.regs)[0x68], 0x3FFU | 1U << 16);
  const std::vector<std::uint32_t> before(gpu.regs->begin(), gpu.regs->end());
  std::map<std::size_t, std::uint32_t> diff = changed(before, shadow_registers(before));
  // Erasing returns the next iterator, which keeps the loop valid. Words 0xDD to 0xEF are outside
  // both ranges, so a change there fails the test.
  for (auto it = diff.begin(); it != diff.end();) {
    const bool combiner =
        (it->first >= 0xC0 && it->first <= 0xDC) || (it->first >= 0xF0 && it->first <= 0xFC);
    it = combiner || it->first == 0x68 ? diff.erase(it) : std::next(it);
  }
  EXPECT_TRUE(diff.empty());

  std::vector<velmor::gpu::shader::OutputVertex> list;
  quad(list, 20, 20, 40, 40, {1, 1, 1, 1});
  const velmor::gpu::raster::DrawResult r = draw_patch_8(
      *gpu.regs, context, gpu,
      velmor::gpu::raster::DrawVertices{velmor::gpu::raster::DrawVertices::Shaded{list}});
  EXPECT_EQ(r.amount, 400U);
  // The 20..40 square lands on x 19..38 and y 21..40. Column 39 and row 20 belong to the unmoved
  // shape and must stay empty.
  for (const auto& [x, y, shadow] : std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{
           {19, 21, true}, {38, 40, true}, {39, 30, false}, {25, 20, false}, {18, 30, false}}) {
    const std::array<std::uint8_t, 4> want =
        shadow ? std::array<std::uint8_t, 4>{192, 0, 0, 0} : std::array<std::uint8_t, 4>{};
    EXPECT_EQ(stored(x, y, 240, 400), want) << x << ", " << y;
  }
}

// A redraw of the layer's own reaches no pass though its registers match again.
TEST_F(PatchDraws, ThePatchRedrawReachesNoPass) {
  // Counts the calls and hands the list back unchanged, so the draw itself goes on as usual.
  class Counting : public HudPasses {
   public:
    std::optional<VertexList> redraw_pass(Pass, std::span<const std::uint32_t>, HudState&,
                                          VertexList vertices) override {
      ++calls;
      return vertices;
    }
    int calls = 0;
  };
  // The references are taken before ownership moves on. Moving a unique_ptr leaves the object
  // where it is, so both stay valid while gpu.hud holds the layer.
  auto passes = std::make_unique<Counting>();
  Counting& counting = *passes;
  auto layer = std::make_unique<GameHud>(std::move(passes));
  GameHud& hud = *layer;
  gpu.hud = std::move(layer);
  target(240, 400);
  checkerboard(0);
  regs()[0x82] = 64 << 16 | 64;
  regs()[0x8E] = 3;
  hud.state().scene_a = 1;
  std::vector<velmor::gpu::shader::OutputVertex> list;
  quad(list, 20, 20, 40, 40, {1, 1, 1, 1});
  EXPECT_GT(hud.redraw(*gpu.regs, context, gpu, list).amount, 0U);
  EXPECT_EQ(counting.calls, 0);
  // The same list and registers sent as an ordinary draw do reach the pass. Without this half, a
  // count of 0 above could just mean that nothing matched.
  EXPECT_GT(draw(list).amount, 0U);
  EXPECT_EQ(counting.calls, 1);
}

}  // namespace
}  // namespace qel::hud
