// The draw patches' screen coordinates on the target's own pixel grid, their boxes, affine
// moves and the position check.
#pragma once

#include <span>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

inline constexpr float BOTTOM_ROWS = 320.0F;
inline constexpr float TOP_ROWS = 400.0F;

struct PatchPoint {
  float u = 0;  // along the 240-pixel axis
  float v = 0;  // along the target's H rows
};

// The vertex on the 240 x H target.
[[nodiscard]] PatchPoint patch_point(const velmor::gpu::shader::OutputVertex& vertex, float rows);
// Moves the vertex to (u, v) of the 240 x H target; z, w and the rest stay.
void patch_write_back(velmor::gpu::shader::OutputVertex& vertex, PatchPoint to, float rows);

struct PatchBox {
  float min_u, min_v, max_u, max_v;
};
// NaN skipped; an empty list gives minima of the largest float and maxima of its negative.
[[nodiscard]] PatchBox patch_box(std::span<const velmor::gpu::shader::OutputVertex> vertices,
                                 float rows);

// The bottom-screen moves: u' = (u - A) x k + B, v' = 0.75 x ((v - C) x k + D).
struct AffineMove {
  float a, k, b, c, d;
  [[nodiscard]] PatchPoint apply(PatchPoint p) const {
    return {(p.u - a) * k + b, 0.75F * ((p.v - c) * k + d)};
  }
};

// Every w above 0.0001 and finite: the positions can be moved.
[[nodiscard]] bool positions_movable(std::span<const velmor::gpu::shader::OutputVertex> vertices);

}  // namespace qel::hud
