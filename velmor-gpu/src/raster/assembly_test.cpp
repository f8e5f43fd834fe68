// Primitive assembly: triangle orders, acceptance, clipping with its snaps, culling, and the
// index lists of host-shaded draws.
#include "velmor-gpu/src/raster/assembly.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "velmor-gpu/src/depth_map.hpp"
#include "velmor-gpu/src/raster/gather.hpp"

namespace velmor::gpu::raster {
namespace {

using shader::OutputVertex;
using Triples = std::vector<std::uint32_t>;

// Runs assembly, screen mapping, the depth map, interpolation and the gather and index helpers on
// small inputs whose results can be worked out by hand. The default z and w of a vertex lie inside
// the accepted depth range, so a test moves a corner out by changing just those two. The assembly
// tests that run several inputs reuse one AssemblyLists, which also shows that assemble clears
// what the previous run left.
OutputVertex vertex(float x, float y, float z = -0.5F, float w = 1.0F) {
  OutputVertex v;
  v.position = {x, y, z, w};
  v.color = {x, y, 0.25F, 1.0F};
  return v;
}

const Viewport VIEWPORT{.width = 240.0F, .height = 400.0F, .x = 0.0F, .y = 0.0F};

AssemblyInput input(std::span<const OutputVertex> vertices, std::uint32_t cull_mode = 0) {
  // Holds only a span, so the vertices must outlive the returned input.
  return {.vertices = vertices,
          .indices = std::nullopt,
          .mode = PrimitiveMode::List,
          .cull_mode = cull_mode,
          .viewport = VIEWPORT,
          .has_renderer = false};
}

// Counter-clockwise on the window (y up) for consecutive triples.
std::vector<OutputVertex> grid(std::size_t n) {
  std::vector<OutputVertex> out;
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(i);
    // x grows in steps of 0.1 while y alternates, so three neighbours never lie on one line. Seven
    // vertices reach x = -0.3, still inside the clip volume.
    out.push_back(vertex(-0.9F + 0.1F * f, (i % 2 == 0) ? -0.5F : 0.5F));
  }
  return out;
}

struct AssemblyCase {
  const char* name;
  std::vector<OutputVertex> vertices;
  PrimitiveMode mode;
  bool has_renderer;
  Triples triangles;
  // Mapped corners in total: the accepted vertices plus those that clipping appended.
  std::size_t screens;
  std::uint32_t clipped;
};

TEST(Assembly, TrianglesOfEachPrimitive) {
  const OutputVertex a = vertex(-0.5F, -0.5F), b = vertex(0.5F, -0.5F);
  // A list of 7 makes 7 / 3 = 2 triangles, yet all 7 vertices are mapped. Where a and b appear,
  // they take screens 0 and 1. A clipped triangle does not reuse them but appends its own corners
  // from 2 on, so a quadrilateral brings the total to 2 + 4 = 6.
  const std::vector<AssemblyCase> cases = {
      {"list of 7", grid(7), PrimitiveMode::List, false, {0, 1, 2, 3, 4, 5}, 7, 0},
      {"geometry output as a list",
       grid(6),
       PrimitiveMode::Geometry,
       false,
       {0, 1, 2, 3, 4, 5},
       6,
       0},
      {"strip of 2", grid(2), PrimitiveMode::Strip, false, {}, 2, 0},
      {"fan of 2", grid(2), PrimitiveMode::Fan, false, {}, 2, 0},
      {"strip of 5", grid(5), PrimitiveMode::Strip, false, {0, 1, 2, 2, 1, 3, 2, 3, 4}, 5, 0},
      {"fan of 5", grid(5), PrimitiveMode::Fan, false, {0, 1, 2, 0, 2, 3, 0, 3, 4}, 5, 0},
      // w = 1e-6 is rejected; the w plane cuts the triangle into a quadrilateral.
      {"w 1e-6 corner",
       {a, b, vertex(0.0F, 0.5F, -5e-7F, 1e-6F)},
       PrimitiveMode::List,
       false,
       {2, 3, 4, 2, 4, 5},
       6,
       0},
      // In front of the near plane: clipped at z = 0 without a renderer, kept with one.
      {"z 0.5w without renderer",
       {a, b, vertex(0.0F, 0.5F, 0.5F)},
       PrimitiveMode::List,
       false,
       {2, 3, 4, 2, 4, 5},
       6,
       0},
      {"z 0.5w with renderer",
       {a, b, vertex(0.0F, 0.5F, 0.5F)},
       PrimitiveMode::List,
       true,
       {0, 1, 2},
       3,
       0},
      // Just outside the depth range: snapped and drawn whole through the clipping path.
      {"z/w -1.000005",
       {a, b, vertex(0.0F, 0.5F, -1.000005F)},
       PrimitiveMode::List,
       false,
       {2, 3, 4},
       5,
       0},
      {"z/w 5e-9", {a, b, vertex(0.0F, 0.5F, 5e-9F)}, PrimitiveMode::List, false, {2, 3, 4}, 5, 0},
      {"all behind the eye",
       {vertex(0, 0, 0, -1), vertex(1, 0, 0, -1), vertex(0, 1, 0, -1)},
       PrimitiveMode::List,
       false,
       {},
       0,
       1},
      {"all behind the eye with renderer",
       {vertex(0, 0, 0, -1), vertex(1, 0, 0, -1), vertex(0, 1, 0, -1)},
       PrimitiveMode::List,
       true,
       {},
       0,
       1},
  };
  // Shared by all cases, so triangles or counts left over from one would fail the next.
  AssemblyLists lists;
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    assemble({.vertices = c.vertices,
              .indices = std::nullopt,
              .mode = c.mode,
              .cull_mode = 0,
              .viewport = VIEWPORT,
              .has_renderer = c.has_renderer},
             lists);
    EXPECT_EQ(lists.triangles, c.triangles);
    EXPECT_EQ(lists.screens.size(), c.screens);
    EXPECT_EQ(lists.clipped, c.clipped);
    // Cull mode 0 drops nothing, so a missing triangle can only have been clipped.
    EXPECT_EQ(lists.culled, 0u);
  }
}

TEST(Assembly, ClippedCornersLieOnTheirPlanes) {
  // Two corners have z = -0.5 and the third z = 0.5, so two edges cross the plane z = 0 and the
  // cut leaves a quadrilateral.
  const std::vector<OutputVertex> near = {vertex(-0.5F, -0.5F), vertex(0.5F, -0.5F),
                                          vertex(0.0F, 0.5F, 0.5F)};
  AssemblyLists lists;
  assemble(input(near), lists);
  ASSERT_EQ(lists.screens.size(), 6u);
  EXPECT_EQ(lists.slots, (std::vector<std::uint32_t>{0, 1, NO_SLOT}));
  int on_plane = 0;
  // Screens 0 and 1 are the accepted vertices; 2 to 5 are the polygon, made of two kept corners
  // and two cuts. The cuts must have z exactly 0, not merely close to it.
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_LE(lists.screens[i].z, 0.0F);
    on_plane += lists.screens[i].z == 0.0F ? 1 : 0;
  }
  EXPECT_EQ(on_plane, 2);

  // The third corner has z + w = -0.000005 and is rejected at first. The fourth vertex is rejected
  // as well and belongs to no triangle, as 4 / 3 = 1, so it adds no screen.
  const std::vector<OutputVertex> far = {vertex(-0.5F, -0.5F), vertex(0.5F, -0.5F),
                                         vertex(0.0F, 0.5F, -1.000005F), vertex(0, 0, 5e-9F)};
  assemble(input(far), lists);
  // Two accepted vertices plus the three corners of the snapped triangle, which is not cut.
  ASSERT_EQ(lists.screens.size(), 5u);
  // The last corner was snapped from -1.000005 to the plane itself.
  EXPECT_EQ(lists.screens[4].z, -1.0F);
}

TEST(Assembly, CullingByWindingAndArea) {
  // On the 240 x 400 window these corners are (120, 200), (180, 200) and (120, 300), so the cross
  // product is 60 * 100 = 6000. The clockwise order gives -6000, and the flat triangle 30 * 100 -
  // 50 * 60 = 0.
  const std::vector<OutputVertex> ccw = {vertex(0, 0), vertex(0.5F, 0), vertex(0, 0.5F)};
  const std::vector<OutputVertex> cw = {vertex(0, 0), vertex(0, 0.5F), vertex(0.5F, 0)};
  const std::vector<OutputVertex> flat = {vertex(0, 0), vertex(0.25F, 0.25F), vertex(0.5F, 0.5F)};
  struct Row {
    std::uint32_t mode;
    bool ccw, cw, flat;  // kept
  };
  // Mode 1 drops only a positive cross product, so the flat triangle stays. Modes 2 and 3 drop
  // whatever is not positive, so it goes together with the clockwise one.
  const Row rows[] = {{0, true, true, true},
                      {1, false, true, true},
                      {2, true, false, false},
                      {3, true, false, false}};
  AssemblyLists lists;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    for (const auto& [vertices, kept] : {std::pair{&ccw, r.ccw}, {&cw, r.cw}, {&flat, r.flat}}) {
      assemble(input(*vertices, r.mode), lists);
      EXPECT_EQ(lists.triangles.size(), kept ? 3u : 0u);
      EXPECT_EQ(lists.culled, kept ? 0u : 1u);
    }
  }
  // A clipped triangle is culled on its first three mapped corners.
  const std::vector<OutputVertex> cw_clipped = {vertex(0, 0), vertex(0, 0.5F, 0.5F),
                                                vertex(0.5F, 0)};
  assemble(input(cw_clipped, 2), lists);
  EXPECT_TRUE(lists.triangles.empty());
  EXPECT_EQ(lists.culled, 1u);
  // Only the two accepted vertices: the culled polygon's corners were not appended.
  EXPECT_EQ(lists.screens.size(), 2u);
}

TEST(Assembly, IndexedStripGoesThroughTheList) {
  const auto vertices = grid(4);
  const std::vector<std::uint64_t> indices = {3, 2, 1, 0};
  AssemblyLists lists;
  AssemblyInput in = input(vertices);
  in.indices = std::span<const std::uint64_t>(indices);
  in.mode = PrimitiveMode::Strip;
  assemble(in, lists);
  // Triangle 0 takes positions 0, 1, 2, which hold vertices 3, 2, 1. Triangle 1 is odd and takes
  // positions 2, 1, 3, which hold 1, 2, 0. The swap is thus made on positions, before the index
  // lookup.
  EXPECT_EQ(lists.triangles, (Triples{3, 2, 1, 1, 2, 0}));
}

TEST(ScreenMapping, ViewportAndSnapHalvesAwayFromZero) {
  std::vector<std::uint32_t> regs(0x300);
  regs[0x41] = 0x45E000;  // 120.0
  regs[0x43] = 0x469000;  // 200.0
  // x is a signed 10-bit field: 0x3FD is 1021, and 1021 - 1024 = -3. y starts at bit 16.
  regs[0x68] = 0x3FD | (5U << 16);
  const Viewport vp = Viewport::from_regs(regs);
  // The registers hold half the size, so 120 becomes a width of 240 and 200 a height of 400.
  EXPECT_EQ(vp.width, 240.0F);
  EXPECT_EQ(vp.height, 400.0F);
  EXPECT_EQ(vp.x, -3.0F);
  EXPECT_EQ(vp.y, 5.0F);
  // An exponent of all ones with no mantissa is infinity, which has to reach the width unchanged.
  regs[0x41] = 0x7F0000;
  EXPECT_EQ(Viewport::from_regs(regs).width, INFINITY);
  regs[0x41] = 0;
  EXPECT_EQ(Viewport::from_regs(regs).width, 0.0F);

  // (x * 0.5 + 0.5) * 1 = 1/32: a half sixteenth, rounded away from zero either side.
  const Viewport unit{.width = 1.0F, .height = 1.0F, .x = -1.0F, .y = 0.0F};
  // With w = 2 the division matters: -1.875 / 2 = -0.9375, which maps to 1/32 of the unit window.
  OutputVertex v = vertex(-0.9375F * 2.0F, -0.9375F * 2.0F, -1.0F, 2.0F);
  v.texcoords = {1, 2, 3, 4, 5, 6};
  v.texcoord0_w = 7;
  const Screen s = Screen::map(v, unit);
  // x is 1/32 - 1 = -15.5/16 and rounds to -16/16, while y is 0.5/16 and rounds to 1/16. Rounding
  // halves upwards would give x = -0.9375, and rounding them to even would give y = 0.
  EXPECT_EQ(s.x, -1.0F);
  EXPECT_EQ(s.y, 0.0625F);
  EXPECT_EQ(s.z, -0.5F);
  EXPECT_EQ(s.inv_w, 0.5F);
  // The clip position is kept as it was before the division by w.
  EXPECT_EQ(s.clip_x, -1.875F);
  EXPECT_EQ(s.w, 2.0F);
  // The six numbers form three pairs, so the last pair ends with the sixth.
  EXPECT_EQ(s.texcoords[2][1], 6.0F);
  EXPECT_EQ(s.texcoord0_w, 7.0F);

  // The limit for w is 1e-5 and inclusive: 9e-6 fails, 1e-5 itself passes, and NaN fails.
  EXPECT_FALSE(Screen::from_vertex(vertex(0, 0, 0, 0.000009F), unit));
  EXPECT_FALSE(Screen::from_vertex(vertex(0, 0, 0, NAN), unit));
  EXPECT_TRUE(Screen::from_vertex(vertex(0, 0, 0, 1e-5F), unit));
}

TEST(ScreenRecords, DebugTextsAndDepthMap) {
  Screen s;
  s.x = 1.5F;
  s.color = {1, 0, 0, 1};
  // The whole text is compared, so field order, brackets and the one decimal of whole numbers are
  // all fixed.
  EXPECT_EQ(debug_string(s),
            "Screen { x: 1.5, y: 0.0, z: 0.0, inv_w: 0.0, clip_x: 0.0, clip_y: 0.0, w: 0.0, "
            "color: [1.0, 0.0, 0.0, 1.0], texcoords: [(0.0, 0.0), (0.0, 0.0), (0.0, 0.0)], "
            "texcoord0_w: 0.0, quaternion: [0.0, 0.0, 0.0, 0.0], view: [0.0, 0.0, 0.0] }");
  std::vector<std::uint32_t> regs(0x300);
  regs[0x4D] = 0xBF0000;  // -1.0
  regs[0x4E] = 0x3F0000;  // 1.0
  const DepthMap map = DepthMap::from_regs(regs);
  // Register 0x6D is still 0 from the vector's fill, which selects the w buffer; setting it to 1
  // below turns that off.
  EXPECT_EQ(map, (DepthMap{.scale = -1.0F, .offset = 1.0F, .w_buffer = true}));
  regs[0x6D] = 1;
  EXPECT_FALSE(DepthMap::from_regs(regs).w_buffer);
  // map was built before register 0x6D changed, so it still prints true.
  EXPECT_EQ(debug_string(map), "DepthMap { scale: -1.0, offset: 1.0, w_buffer: true }");
}

TEST(OutputVertexLerp, EveryFloatInTheGivenForm) {
  OutputVertex a, b;
  for (std::size_t i = 0; i < 4; ++i) {
    a.position[i] = 1e8F;
    b.position[i] = 1.0F;
  }
  a.view = {0, 0, 2};
  b.view = {4, 4, 6};
  a.texcoord0_w = 1;
  b.texcoord0_w = 3;
  const OutputVertex m = OutputVertex::lerp(a, b, 0.25F);
  // Floats near 1e8 are 8 apart, so 1 - 1e8 rounds to -1e8 and the result is 7.5e7. The expected
  // value uses the same expression, so that it rounds alike.
  EXPECT_EQ(m.position[0], (1.0F - 1e8F) * 0.25F + 1e8F);
  // A quarter of the way from a to b: 0 + 4 * 0.25 = 1 and 2 + 4 * 0.25 = 3.
  EXPECT_EQ(m.view, (std::array<float, 3>{1, 1, 3}));
  EXPECT_EQ(m.texcoord0_w, 1.5F);
}

TEST(Gather, TrianglesAndVertices) {
  std::vector<Screen> screens(3);
  // x carries the screen's own number, so a gathered corner shows where it came from.
  for (std::size_t i = 0; i < 3; ++i) screens[i].x = static_cast<float>(i);
  // The second triple names screen 0 twice; such a triangle is gathered like the others, not
  // dropped.
  const std::vector<std::uint32_t> triples = {2, 1, 0, 0, 0, 1};
  const auto triangles = gather_triangles(triples, screens);
  ASSERT_EQ(triangles.size(), 2u);
  EXPECT_EQ(triangles[0].corners[0].x, 2.0F);
  EXPECT_EQ(triangles[1].corners[2].x, 1.0F);

  const auto vertices = grid(4);
  const std::vector<std::uint64_t> indices = {3, 0, 3};
  const auto picked =
      gather_output_vertices(0, 3, std::span<const std::uint64_t>(indices), vertices);
  // Vertex 3 is named twice and copied twice, in index order.
  EXPECT_EQ(picked, (std::vector<OutputVertex>{vertices[3], vertices[0], vertices[3]}));
  // The first two arguments are a start and an exclusive end: 1 to 3 gives two vertices.
  EXPECT_EQ(gather_output_vertices(1, 3, std::nullopt, vertices).size(), 2u);
}

TEST(TriangleListIndices, EachMode) {
  // The leftover 99 shows that out is emptied even when the result does not use it.
  std::vector<std::uint32_t> out = {99};
  const std::vector<std::uint32_t> list32 = {5, 6, 7, 8, 9, 10, 11};
  // A 32-bit list already has the wanted form, so the result points into it without a copy, cut to
  // whole triangles: 7 / 3 * 3 = 6 entries.
  const auto direct =
      triangle_list_indices(PrimitiveMode::List, 7, std::span(list32), std::nullopt, out);
  EXPECT_EQ(direct.data(), list32.data());
  EXPECT_EQ(direct.size(), 6u);
  EXPECT_TRUE(out.empty());

  // Only the low 32 bits of an entry are kept, so 0x100000001 becomes 1. The fourth entry
  // completes no triangle and is left out.
  const std::vector<std::uint64_t> list64 = {0x100000001, 2, 3, 4};
  const auto low =
      triangle_list_indices(PrimitiveMode::Geometry, 4, std::nullopt, std::span(list64), out);
  EXPECT_EQ(Triples(low.begin(), low.end()), (Triples{1, 2, 3}));
  const auto plain = triangle_list_indices(PrimitiveMode::List, 7, std::nullopt, std::nullopt, out);
  EXPECT_EQ(Triples(plain.begin(), plain.end()), (Triples{0, 1, 2, 3, 4, 5}));
  const auto strip =
      triangle_list_indices(PrimitiveMode::Strip, 5, std::nullopt, std::nullopt, out);
  EXPECT_EQ(Triples(strip.begin(), strip.end()), (Triples{0, 1, 2, 2, 1, 3, 2, 3, 4}));
  // The fan's positions 0, 1, 2 and 0, 2, 3 are looked up in the list, giving 5, 6, 7 and 5, 7, 8.
  const auto fan =
      triangle_list_indices(PrimitiveMode::Fan, 4, std::span(list32), std::nullopt, out);
  EXPECT_EQ(Triples(fan.begin(), fan.end()), (Triples{5, 6, 7, 5, 7, 8}));
  EXPECT_TRUE(
      triangle_list_indices(PrimitiveMode::Strip, 2, std::nullopt, std::nullopt, out).empty());
  // A list shorter than the count limits it.
  const auto short_fan =
      triangle_list_indices(PrimitiveMode::Fan, 10, std::nullopt, std::span(list64), out);
  // The list has 4 entries, not 10, so the fan has 4 - 2 = 2 triangles, or 6 indices.
  EXPECT_EQ(short_fan.size(), 6u);
}

}  // namespace
}  // namespace velmor::gpu::raster
