// The flat top-screen HUD rescaled: corner elements about their corners, the centre group about
// its own centre, every element narrowed by the squeeze.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

// The draw's triangles (by primitive mode: 1 strip, 2 fan, else list) as a triangle list with
// the groups moved, by the scale settings and the narrowing factor; nothing when none moves or
// the draw is not flat.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>> hud_scale_groups(
    std::span<const velmor::gpu::shader::OutputVertex> vertices, std::uint32_t primitive_mode,
    float narrowing);

}  // namespace qel::hud
