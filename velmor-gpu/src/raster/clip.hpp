// Clipping of a triangle that reaches behind the eye or outside the depth range.
#pragma once

#include <cstddef>
#include <span>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu::raster {

inline constexpr std::size_t MAX_POLYGON = 16;

struct Polygon {
  std::array<shader::OutputVertex, MAX_POLYGON> vertices;
  std::size_t count = 0;
};

// z snapped to the depth range's ends when it lies just outside: z / w in (0, 1e-8) becomes 0,
// in (-1.00001, -1) becomes -w.
void snap_depth(shader::OutputVertex& vertex);

// Whether a vertex lies within w >= 1e-5, z <= 0 and z + w >= 0.
[[nodiscard]] bool inside_clip_volume(const shader::OutputVertex& vertex);

// The triangle clipped by w - 1e-5, -z and z + w, in that order; an empty polygon when a plane
// leaves two vertices or fewer.
[[nodiscard]] Polygon clip_triangle(std::span<const shader::OutputVertex, 3> corners);

}  // namespace velmor::gpu::raster
