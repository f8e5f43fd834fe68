/*
 * Turns the shaded vertices of one draw into window corners and index triples. Accepted vertices
 * are mapped once, in input order, and shared by the triangles that use them. A triangle with a
 * rejected corner is clipped instead and appends corners of its own behind the shared ones. Both
 * paths end in the same winding test, and a dropped triangle is counted as clipped or as culled.
 */
#include "velmor-gpu/src/raster/assembly.hpp"

#include <cmath>

#include "velmor-gpu/src/raster/clip.hpp"

namespace velmor::gpu::raster {
namespace {

using shader::OutputVertex;

bool accepted(const OutputVertex& v, bool has_renderer) {
  const float z = v.position[2];
  const float w = v.position[3];
  // Negated so that a NaN w is rejected too.
  if (!(w >= MIN_W)) return false;
  // The range is -w <= z <= 0: z = 0.5 with w = 1 passes only with a renderer.
  return has_renderer || (z <= 0.0F && z + w >= 0.0F);
}

void append_or_cull(std::uint32_t cull_mode, std::array<std::uint32_t, 3> slots,
                    AssemblyLists& out) {
  if (culls(cull_mode, out.screens[slots[0]], out.screens[slots[1]], out.screens[slots[2]])) {
    ++out.culled;
    return;
  }
  out.triangles.insert(out.triangles.end(), slots.begin(), slots.end());
}

// A triangle with a corner outside the accepted range.
void clip_and_append(const AssemblyInput& input, std::array<OutputVertex, 3> corners,
                     AssemblyLists& out) {
  if (input.has_renderer) {
    bool all_behind = true;
    for (const auto& c : corners) all_behind = all_behind && c.position[3] < MIN_W;
    if (all_behind) {
      ++out.clipped;
      return;
    }
  }
  bool inside = true;
  for (auto& c : corners) {
    // Snapping comes before the inside test, so a corner just past the depth range does not force
    // a clip. The corners are copies; the input vertices keep their values.
    snap_depth(c);
    inside = inside && inside_clip_volume(c);
  }
  Polygon polygon;
  if (inside) {
    polygon.count = 3;
    for (std::size_t i = 0; i < 3; ++i) polygon.vertices[i] = corners[i];
  } else {
    polygon = clip_triangle(corners);
  }
  std::array<Screen, MAX_POLYGON> mapped;
  std::size_t count = 0;
  for (; count < polygon.count; ++count) {
    const OutputVertex& v = polygon.vertices[count];
    // Leaving early makes count fall short of the polygon, which drops the whole triangle below.
    if (std::fabs(v.position[3]) < 1e-8F) break;
    mapped[count] = Screen::map(v, input.viewport);
  }
  if (count < polygon.count || count < 3) {
    ++out.clipped;
    return;
  }
  // The first three corners decide for the whole polygon. Testing before the append means a culled
  // polygon leaves no corners in the list.
  if (culls(input.cull_mode, mapped[0], mapped[1], mapped[2])) {
    ++out.culled;
    return;
  }
  const auto base = static_cast<std::uint32_t>(out.screens.size());
  out.screens.insert(out.screens.end(), mapped.begin(), mapped.begin() + static_cast<long>(count));
  // A fan around the first corner: four corners at base 2 give 2, 3, 4 and 2, 4, 5.
  for (std::uint32_t i = 1; i + 1 < count; ++i) {
    out.triangles.insert(out.triangles.end(), {base, base + i, base + i + 1});
  }
}

}  // namespace

void AssemblyLists::clear() {
  screens.clear();
  slots.clear();
  triangles.clear();
  clipped = 0;
  culled = 0;
}

std::size_t triangle_count(PrimitiveMode mode, std::size_t n) {
  switch (mode) {
    case PrimitiveMode::Strip:
    case PrimitiveMode::Fan:
      // The test keeps the unsigned subtraction from wrapping for n = 0 and 1.
      return n < 2 ? 0 : n - 2;
    default:
      return n / 3;
  }
}

std::array<std::size_t, 3> triangle_corners(PrimitiveMode mode, std::size_t t) {
  switch (mode) {
    case PrimitiveMode::Strip:
      if (t % 2 == 0) return {t, t + 1, t + 2};
      // Odd triangles swap their first two corners to keep the strip's winding: t = 1 gives 2, 1,
      // 3.
      return {t + 1, t, t + 2};
    case PrimitiveMode::Fan:
      return {0, t + 1, t + 2};
    default:
      return {3 * t, 3 * t + 1, 3 * t + 2};
  }
}

bool culls(std::uint32_t cull_mode, const Screen& a, const Screen& b, const Screen& c) {
  // Twice the signed area, positive for counter-clockwise corners with y up.
  const float cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  switch (cull_mode) {
    case 0:
      return false;
    case 1:
      return cross > 0.0F;
    default:
      // Zero area and NaN are dropped here, while mode 1 keeps both.
      return !(cross > 0.0F);
  }
}

void assemble(const AssemblyInput& input, AssemblyLists& out) {
  out.clear();
  const auto& vertices = input.vertices;
  const std::size_t n = input.indices ? input.indices->size() : vertices.size();
  const std::size_t triangles = triangle_count(input.mode, n);
  out.screens.reserve(vertices.size());
  out.slots.reserve(vertices.size());
  out.triangles.reserve(3 * triangles);

  bool all_accepted = true;
  for (const OutputVertex& v : vertices) {
    if (accepted(v, input.has_renderer)) {
      out.slots.push_back(static_cast<std::uint32_t>(out.screens.size()));
      out.screens.push_back(Screen::map(v, input.viewport));
    } else {
      // Rejected vertices take an entry as well, so that a vertex number indexes slots directly.
      out.slots.push_back(NO_SLOT);
      all_accepted = false;
    }
  }

  const auto vertex_at = [&](std::size_t position) {
    return input.indices ? static_cast<std::size_t>((*input.indices)[position]) : position;
  };
  for (std::size_t t = 0; t < triangles; ++t) {
    const auto positions = triangle_corners(input.mode, t);
    const std::array<std::size_t, 3> v{vertex_at(positions[0]), vertex_at(positions[1]),
                                       vertex_at(positions[2])};
    const std::array<std::uint32_t, 3> slots{out.slots[v[0]], out.slots[v[1]], out.slots[v[2]]};
    if (all_accepted || (slots[0] != NO_SLOT && slots[1] != NO_SLOT && slots[2] != NO_SLOT)) {
      append_or_cull(input.cull_mode, slots, out);
    } else {
      clip_and_append(input, {vertices[v[0]], vertices[v[1]], vertices[v[2]]}, out);
    }
  }
}

}  // namespace velmor::gpu::raster
