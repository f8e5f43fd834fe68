// Screen coordinates of the draw patches.
#include "qel-common/src/hud/patches/patch_geometry.hpp"

#include <cmath>
#include <limits>

namespace qel::hud {

// Converts between clip positions and target pixels, with both axes reversed: x/w of 1 is u 0 and
// -1 is u 240. The two conversions are inverses and both rely on w, so positions_movable should
// hold before vertices are moved.
PatchPoint patch_point(const velmor::gpu::shader::OutputVertex& vertex, float rows) {
  const auto [x, y, z, w] = vertex.position;
  return {240 - (x / w * 0.5F + 0.5F) * 240, rows - (y / w * 0.5F + 0.5F) * rows};
}

void patch_write_back(velmor::gpu::shader::OutputVertex& vertex, PatchPoint to, float rows) {
  const float w = vertex.position[3];
  // Scaling by w cancels the later division: u 60 is stored as 0.5 times w.
  vertex.position[0] = ((240 - to.u) / 120 - 1) * w;
  vertex.position[1] = ((rows - to.v) / (rows / 2) - 1) * w;
}

PatchBox patch_box(std::span<const velmor::gpu::shader::OutputVertex> vertices, float rows) {
  constexpr float MAX = std::numeric_limits<float>::max();
  // Starts inside out so that the first real coordinate replaces both limits.
  PatchBox box{MAX, MAX, -MAX, -MAX};
  for (const velmor::gpu::shader::OutputVertex& vertex : vertices) {
    const PatchPoint p = patch_point(vertex, rows);
    // fmin and fmax skip NaN.
    box.min_u = std::fmin(box.min_u, p.u);
    box.max_u = std::fmax(box.max_u, p.u);
    box.min_v = std::fmin(box.min_v, p.v);
    box.max_v = std::fmax(box.max_v, p.v);
  }
  return box;
}

// One bad w rejects the whole list, while an empty list passes.
bool positions_movable(std::span<const velmor::gpu::shader::OutputVertex> vertices) {
  for (const velmor::gpu::shader::OutputVertex& vertex : vertices) {
    const float w = vertex.position[3];
    if (!std::isfinite(w) || w <= 0.0001F) return false;
  }
  return true;
}

}  // namespace qel::hud
