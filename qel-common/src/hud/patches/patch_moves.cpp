// Vertex moves of the draw patches.
#include "qel-common/src/hud/patches/patch_moves.hpp"

#include <algorithm>

namespace qel::hud {

// Rewrites vertex lists in place by turning each position into pixels, changing it and writing it
// back. Depth, w, colours and texture coordinates stay as they were.
void move_vertices(std::span<velmor::gpu::shader::OutputVertex> vertices, const AffineMove& move,
                   float rows) {
  for (velmor::gpu::shader::OutputVertex& v : vertices)
    patch_write_back(v, move.apply(patch_point(v, rows)), rows);
}

// Each minimum in the limits must not exceed its maximum, as std::clamp requires. Vertices outside
// land on the border, which flattens the shape there.
void clamp_vertices(std::span<velmor::gpu::shader::OutputVertex> vertices, PatchBox limits,
                    float rows) {
  for (velmor::gpu::shader::OutputVertex& v : vertices) {
    const PatchPoint p = patch_point(v, rows);
    patch_write_back(
        v,
        {std::clamp(p.u, limits.min_u, limits.max_u), std::clamp(p.v, limits.min_v, limits.max_v)},
        rows);
  }
}

void shift_vertices(std::span<velmor::gpu::shader::OutputVertex> vertices, float du, float dv,
                    float rows) {
  for (velmor::gpu::shader::OutputVertex& v : vertices) {
    const PatchPoint p = patch_point(v, rows);
    patch_write_back(v, {p.u + du, p.v + dv}, rows);
  }
}

}  // namespace qel::hud
