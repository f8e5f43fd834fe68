/*
 * Runs the four menu-scene passes over a table of small draws and checks whether each is dropped,
 * left alone or moved. The helpers build vertices from top-screen points and registers from a
 * texture's size and format; run_scene_pass then hands both to the pass a case names. Unchanged
 * draws are compared byte for byte, moved ones at a few probed vertices, with depth, w, colour and
 * texture coordinates required to stay exact. Every case has its own HudState, so a noted corner
 * element cannot carry over to the next.
 */
#include "qel-common/src/hud/top_scene_passes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"

namespace qel::hud {
namespace {

using Vertices = std::vector<velmor::gpu::shader::OutputVertex>;

// A vertex at (v, u) of the top screen: v along 240, u along 400.
velmor::gpu::shader::OutputVertex scene_vertex(float v, float u, float w = 1) {
  // This is the header's formulas turned round: v = 0 gives x = w and v = 240 gives x = -w, and
  // likewise for u and y. The z of -0.25 w lies between -w and 0, in front of the eye.
  velmor::gpu::shader::OutputVertex out;
  out.position = {((240 - v) / 120 - 1) * w, ((400 - u) / 200 - 1) * w, -0.25F * w, w};
  // The values are all different apart from red and alpha, so a swapped or overwritten component
  // shows in the final comparison.
  out.color = {1, 0.5F, 0.25F, 1};
  out.texcoords = {0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F};
  return out;
}

// The formulas are written out again here rather than taken from the passes' helpers, so a mistake
// there cannot cancel itself out. The point must not have w = 0.
std::array<float, 2> scene_vu(const velmor::gpu::shader::OutputVertex& vertex) {
  const auto [x, y, z, w] = vertex.position;
  return {240 - (x / w * 0.5F + 0.5F) * 240, 400 - (y / w * 0.5F + 0.5F) * 400};
}

// `count` vertices of the quad's two triangles over and over; the corner (v1, u1) is third.
Vertices scene_quad(float v0, float u0, float v1, float u1, std::size_t count = 6) {
  // Vertices 0 and 2 are opposite corners, so probing those two pins down both the scale and the
  // offset of a move on each axis.
  const std::array<std::array<float, 2>, 6> corners{
      {{v0, u0}, {v1, u0}, {v1, u1}, {v0, u0}, {v1, u1}, {v0, u1}}};
  Vertices out;
  // A count that is no multiple of 6 repeats the first corners: 7 adds (v0, u0) once more, and 301
  // is fifty quads and one vertex. The box stays the same, so only the count differs between such
  // cases.
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(scene_vertex(corners[i % 6][0], corners[i % 6][1]));
  return out;
}

// The second list starts at index a.size(); with quads of 6, the probes at 6 and 12 read the first
// vertex of the second and third quad.
Vertices scene_joined(Vertices a, const Vertices& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With w = 0 the whole position becomes zero, since scene_vertex multiplies x, y and z by w. The
// list is taken by value, so the caller's quad is left as it was.
Vertices with_zero_w(Vertices list, std::size_t index) {
  list[index] = scene_vertex(0, 0, 0);
  return list;
}

// Texture unit 0 on with the texture; 0x25E's primitive mode in bits 8-9.
std::vector<std::uint32_t> scene_regs(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t format, std::uint32_t mode = 0) {
  // 0x300 words reach past 0x25E, the highest register the passes read here.
  std::vector<std::uint32_t> regs(0x300, 0);
  regs[0x80] = 1;
  regs[0x82] = width << 16 | height;
  regs[0x8E] = format;
  // Mode 0 is the triangle list and 1 the strip, which only the scene_a pass tells apart.
  regs[0x25E] = mode << 8;
  return regs;
}

enum class ScenePassKind { Tex64x64, Tex32x8, Tex128x128, Tex512x256 };

// hud_pass_tex64x64 takes no state, so for it the state stays as the case made it, and corner_seen
// must be 0 even when the corner element is dropped.
std::optional<Vertices> run_scene_pass(ScenePassKind which, const std::vector<std::uint32_t>& regs,
                                       HudState& state, Vertices list) {
  switch (which) {
    case ScenePassKind::Tex64x64:
      return hud_pass_tex64x64(regs, std::move(list));
    case ScenePassKind::Tex32x8:
      return hud_pass_tex32x8(regs, state, std::move(list));
    case ScenePassKind::Tex128x128:
      return hud_pass_tex128x128(regs, state, std::move(list));
    case ScenePassKind::Tex512x256:
      return hud_pass_tex512x256(regs, state, std::move(list));
  }
  // This is reached only for a value outside the enum, and would then look like a dropped draw.
  return std::nullopt;
}

// Unchanged is stricter than a move of zero: a vertex written back with a rounding difference
// fails it.
enum class SceneOutcome { Dropped, Unchanged, Moved };

struct ScenePointProbe {
  // The index must be below the size of the case's list, as it is used without a check.
  std::size_t index;
  float v, u;
};

struct TopSceneCase {
  const char* name;
  ScenePassKind which;
  std::vector<std::uint32_t> regs;
  Vertices list;
  SceneOutcome outcome;
  std::vector<ScenePointProbe> probes = {};  // where moved vertices land
  // This is compared in every case, so the default 0 also proves that a pass does not note a
  // corner element that is not there.
  std::uint8_t corner_seen = 0;
};

TEST(TopScenePasses, MoveDropOrKeepEachDraw) {
  // The last corner, (177, 357), is the point the solo hub's move is built on and lands on (42,
  // 46). The first, (120, 300), gives v = -57 x 0.78 + 42 = -2.46 and u = -57 x 0.73125 + 46 =
  // 4.31875.
  const Vertices panel = scene_quad(120, 300, 177, 357);
  // This quad lies inside the corner limits of v -2 to 16 and u 378 to 402.
  const Vertices corner = scene_quad(2, 380, 14, 398);
  // The box is the same and only the count differs, so it shows that exactly 6 vertices are asked
  // for.
  const Vertices corner7 = scene_quad(2, 380, 14, 398, 7);
  // (v, u) after the file select's move.
  const auto file_v = [](float v) { return (v - 96) * 0.68F + 68; };
  // The move's numbers are repeated here because the constants are private to the passes' own
  // file; a change there must be made here as well. The point (50, 100) gives (36.72, 136.25).
  const auto file_u = [](float u) { return (u - 200) * 0.6375F + 200; };
  // Many cases come in pairs on either side of a limit, such as min u 300 and 299, 300 and 301
  // vertices, or max v 100 and 106. The joined quads check that triangles are judged one by one:
  // of three A4 quads on the solo hub, the first goes with the panel, the second shrinks about
  // column 200 and the third stays.
  const std::vector<TopSceneCase> cases{
      // The solo hub.
      {"solo hub: the 64 x 64 Rgba4 panel",
       ScenePassKind::Tex128x128,
       scene_regs(64, 64, 4),
       panel,
       SceneOutcome::Moved,
       {{2, 42, 46}, {0, -2.46F, 4.31875F}}},
      {"solo hub: the panel at min u 299", ScenePassKind::Tex128x128, scene_regs(64, 64, 4),
       scene_quad(120, 299, 177, 357), SceneOutcome::Unchanged},
      {"solo hub: the 12-vertex L4 128 x 128 corner", ScenePassKind::Tex128x128,
       scene_regs(128, 128, 10), scene_quad(220, 250, 230, 300, 12), SceneOutcome::Dropped},
      {"solo hub: A4 triangles by their rows",
       ScenePassKind::Tex128x128,
       scene_regs(256, 256, 11),
       scene_joined(scene_joined(scene_quad(180, 308, 206, 330), scene_quad(207, 100, 230, 150)),
                    scene_quad(100, 100, 150, 150)),
       SceneOutcome::Moved,
       {{0, 44.34F, 10.16875F}, {6, 214.3F, 125}, {12, 100, 100}}},
      // The file select.
      {"file select: 64 x 8 Rgb565 of 300 vertices", ScenePassKind::Tex512x256,
       scene_regs(64, 8, 3), scene_quad(100, 220, 110, 230, 300), SceneOutcome::Unchanged},
      {"file select: 64 x 8 Rgb565 of 301 vertices",
       ScenePassKind::Tex512x256,
       scene_regs(64, 8, 3),
       scene_quad(100, 220, 110, 230, 301),
       SceneOutcome::Moved,
       {{0, 70.72F, 212.75F}}},
      {"file select: 64 x 8 Rgba4 of 6 vertices",
       ScenePassKind::Tex512x256,
       scene_regs(64, 8, 4),
       scene_quad(100, 220, 110, 230),
       SceneOutcome::Moved,
       {{0, 70.72F, 212.75F}}},
      {"file select: L4 512 x 256, 6 vertices below v 300", ScenePassKind::Tex512x256,
       scene_regs(512, 256, 10), scene_quad(250, 100, 310, 200), SceneOutcome::Dropped},
      {"file select: L4 512 x 256 across the screen",
       ScenePassKind::Tex512x256,
       scene_regs(512, 256, 10),
       scene_quad(10, -60, 20, 450, 48),
       SceneOutcome::Moved,
       {{0, 20, -60}, {2, 30, 450}}},
      {"file select: L4 512 x 256 above the screen", ScenePassKind::Tex512x256,
       scene_regs(512, 256, 10), scene_quad(-50, 100, 20, 200), SceneOutcome::Unchanged},
      {"file select: L4 512 x 256 inside",
       ScenePassKind::Tex512x256,
       scene_regs(512, 256, 10),
       scene_quad(50, 100, 100, 200),
       SceneOutcome::Moved,
       {{0, file_v(50), file_u(100)}}},
      // The mode select.
      {"mode select: L4 128 x 128", ScenePassKind::Tex32x8, scene_regs(128, 128, 10),
       scene_quad(0, 0, 240, 400), SceneOutcome::Dropped},
      {"mode select: Rgb565 32 x 8", ScenePassKind::Tex32x8, scene_regs(32, 8, 3),
       scene_quad(0, 0, 240, 400), SceneOutcome::Dropped},
      {"mode select: La4 256 x 256", ScenePassKind::Tex32x8, scene_regs(256, 256, 9),
       scene_quad(0, 0, 240, 400), SceneOutcome::Dropped},
      {"mode select: L4 256 x 256, a small box", ScenePassKind::Tex32x8, scene_regs(256, 256, 10),
       scene_quad(20, 220, 100, 300), SceneOutcome::Dropped},
      {"mode select: L4 256 x 256 past v 105", ScenePassKind::Tex32x8, scene_regs(256, 256, 10),
       scene_quad(26, 220, 106, 300), SceneOutcome::Unchanged},
      {"mode select: L4 256 x 256 of 61 vertices", ScenePassKind::Tex32x8, scene_regs(256, 256, 10),
       scene_quad(20, 220, 100, 300, 61), SceneOutcome::Unchanged},
      {"mode select: A4 triangles low on the screen",
       ScenePassKind::Tex32x8,
       scene_regs(256, 256, 11),
       scene_joined(scene_quad(200, 250, 220, 300), scene_quad(100, 250, 120, 300)),
       SceneOutcome::Moved,
       {{0, 198, 246.875F}, {2, 218, 293.75F}, {6, 100, 250}}},
      {"mode select: Etc1 is outside the formats", ScenePassKind::Tex32x8, scene_regs(32, 8, 12),
       scene_quad(0, 0, 240, 400), SceneOutcome::Unchanged},
      // scene_a.
      {"scene_a: A4 glyphs of a triangle list",
       ScenePassKind::Tex64x64,
       scene_regs(256, 256, 11),
       scene_joined(scene_quad(10, 260, 50, 300), scene_quad(60, 260, 80, 300)),
       SceneOutcome::Moved,
       {{0, 15.1F, 258.29F}, {6, 60, 260}}},
      {"scene_a: A4 glyphs of a strip", ScenePassKind::Tex64x64, scene_regs(256, 256, 11, 1),
       scene_quad(10, 260, 50, 300), SceneOutcome::Unchanged},
      {"scene_a: Etc1A4 256 x 128",
       ScenePassKind::Tex64x64,
       scene_regs(256, 128, 13),
       scene_quad(130, 330, 150, 350),
       SceneOutcome::Moved,
       {{0, 28.73F, 371.94F}}},
      {"scene_a: L8 64 x 64 at min u 170",
       ScenePassKind::Tex64x64,
       scene_regs(64, 64, 7),
       scene_quad(130, 170, 150, 190),
       SceneOutcome::Moved,
       {{0, 28.73F, 304.74F}}},
      {"scene_a: Rgb565 64 x 64 at min u 170", ScenePassKind::Tex64x64, scene_regs(64, 64, 3),
       scene_quad(130, 170, 150, 190), SceneOutcome::Unchanged},
      {"scene_a: L4 64 x 64 at min u 200", ScenePassKind::Tex64x64, scene_regs(64, 64, 10),
       scene_quad(130, 200, 150, 220), SceneOutcome::Unchanged},
      {"scene_a: Etc1 64 x 64 at min u 200",
       ScenePassKind::Tex64x64,
       scene_regs(64, 64, 12),
       scene_quad(130, 200, 150, 220),
       SceneOutcome::Moved,
       {{0, 28.73F, 317.34F}}},
      // A vertex at w = 0: scene_a still moves the others, the other scenes keep the list.
      {"w = 0: scene_a",
       ScenePassKind::Tex64x64,
       scene_regs(256, 128, 13),
       with_zero_w(scene_quad(130, 330, 150, 350), 1),
       SceneOutcome::Moved,
       {{0, 28.73F, 371.94F}}},
      {"w = 0: solo hub", ScenePassKind::Tex128x128, scene_regs(64, 64, 4), with_zero_w(panel, 1),
       SceneOutcome::Unchanged},
      {"w = 0: file select", ScenePassKind::Tex512x256, scene_regs(64, 8, 4),
       with_zero_w(scene_quad(100, 220, 110, 230), 1), SceneOutcome::Unchanged},
      {"w = 0: mode select", ScenePassKind::Tex32x8, scene_regs(32, 8, 3),
       with_zero_w(scene_quad(100, 220, 110, 230), 1), SceneOutcome::Unchanged},
      // The corner element, and one of 7 vertices that is none.
      {"corner: scene_a", ScenePassKind::Tex64x64, scene_regs(256, 128, 9), corner,
       SceneOutcome::Dropped},
      {"corner: mode select",
       ScenePassKind::Tex32x8,
       scene_regs(256, 128, 9),
       corner,
       SceneOutcome::Dropped,
       {},
       1},
      {"corner: solo hub",
       ScenePassKind::Tex128x128,
       scene_regs(256, 128, 9),
       corner,
       SceneOutcome::Dropped,
       {},
       1},
      {"corner: file select",
       ScenePassKind::Tex512x256,
       scene_regs(256, 128, 9),
       corner,
       SceneOutcome::Dropped,
       {},
       1},
      {"7-vertex corner: scene_a", ScenePassKind::Tex64x64, scene_regs(256, 128, 9), corner7,
       SceneOutcome::Unchanged},
      {"7-vertex corner: mode select", ScenePassKind::Tex32x8, scene_regs(256, 128, 9), corner7,
       SceneOutcome::Unchanged},
      {"7-vertex corner: solo hub", ScenePassKind::Tex128x128, scene_regs(256, 128, 9), corner7,
       SceneOutcome::Unchanged},
      {"7-vertex corner: file select",
       ScenePassKind::Tex512x256,
       scene_regs(256, 128, 9),
       corner7,
       SceneOutcome::Moved,
       {{0, file_v(2), file_u(380)}, {6, file_v(2), file_u(380)}}},
  };
  for (const TopSceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state is needed for each case, as the passes set corner_icon_seen and do not clear
    // it.
    HudState state;
    // The pass gets a copy of the list, so c.list still holds the vertices from before for the
    // comparisons below.
    const std::optional<Vertices> got = run_scene_pass(c.which, c.regs, state, c.list);
    // This stands ahead of the branches because the dropped and unchanged cases leave the loop
    // body early.
    EXPECT_EQ(state.corner_icon_seen, c.corner_seen);
    if (c.outcome == SceneOutcome::Dropped) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // Both of these must be ASSERT: the code below dereferences got and indexes the two lists
    // together. A failure ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), c.list.size());
    if (c.outcome == SceneOutcome::Unchanged) {
      for (std::size_t i = 0; i < got->size(); ++i) {
        // Comparing bytes also works for the lists with a vertex at w = 0, where turning the
        // position back into a point would divide by zero.
        EXPECT_EQ(std::memcmp(&(*got)[i], &c.list[i], sizeof(velmor::gpu::shader::OutputVertex)), 0)
            << i;
      }
      continue;
    }
    for (const ScenePointProbe& p : c.probes) {
      const auto [v, u] = scene_vu((*got)[p.index]);
      // The point goes through clip coordinates and back in floats, so a small error is allowed,
      // far below one pixel.
      EXPECT_NEAR(v, p.v, 2e-3F) << "vertex " << p.index;
      EXPECT_NEAR(u, p.u, 2e-3F) << "vertex " << p.index;
    }
    // Only x and y move.
    for (std::size_t i = 0; i < got->size(); ++i) {
      // This covers the whole list, not just the probed vertices, and uses exact equality because
      // a move has no reason to recompute these fields.
      const velmor::gpu::shader::OutputVertex& a = (*got)[i];
      const velmor::gpu::shader::OutputVertex& b = c.list[i];
      EXPECT_EQ(a.position[2], b.position[2]) << i;
      EXPECT_EQ(a.position[3], b.position[3]) << i;
      EXPECT_EQ(a.color, b.color) << i;
      EXPECT_EQ(a.texcoords, b.texcoords) << i;
    }
  }
}

}  // namespace
}  // namespace qel::hud
