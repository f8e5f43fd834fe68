// The top screen's menu-scene passes, one for each scene, keyed on the draw's texture: elements
// shrunk and moved towards the port's own layout of the screen, a few dropped, and the small
// corner element dropped with its sighting noted. Each takes the draw's shaded vertices and
// gives them back (moved in place, or unchanged) to be drawn at once, or nothing when the draw
// is dropped.
//
// Their coordinates on the 240 x 400 top target: v along the 240-pixel axis, u along the
// 400-pixel axis, v = 240 - (x / w x 0.5 + 0.5) x 240, u = 400 - (y / w x 0.5 + 0.5) x 400.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

struct HudState;

// scene_a.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>> hud_pass_tex64x64(
    std::span<const std::uint32_t> regs, std::vector<velmor::gpu::shader::OutputVertex> vertices);
// The mode select.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>> hud_pass_tex32x8(
    std::span<const std::uint32_t> regs, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);
// The solo hub.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>> hud_pass_tex128x128(
    std::span<const std::uint32_t> regs, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);
// The file select.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>> hud_pass_tex512x256(
    std::span<const std::uint32_t> regs, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);

}  // namespace qel::hud
