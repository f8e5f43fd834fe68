// Moving, clamping and shifting a patch's vertices on the bottom target.
#pragma once

#include <span>

#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

// Every vertex by the move, on the target of `rows` rows.
void move_vertices(std::span<velmor::gpu::shader::OutputVertex> vertices, const AffineMove& move,
                   float rows);

// Every vertex's u and v limited to the box.
void clamp_vertices(std::span<velmor::gpu::shader::OutputVertex> vertices, PatchBox limits,
                    float rows);

// Every vertex by `du` along u and `dv` along v.
void shift_vertices(std::span<velmor::gpu::shader::OutputVertex> vertices, float du, float dv,
                    float rows);

}  // namespace qel::hud
