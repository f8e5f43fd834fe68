// The passes of single menu screens the scene detection has recognised: the top screen's icon
// pair placed by the text band beside it, the bottom screen's elements squeezed and the
// crucible's intensity gauge picked out. Like the top screen's scene passes they give the
// vertices back to be drawn at once, or nothing when the draw is dropped; their coordinates are
// the draw patches' (u along the 240-pixel axis, v along the target's rows).
//
// The texture tests the passes and draw patches sort HUD draws by are declared with PicaRegs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

struct HudState;

// scene_c's top screen: notes the text band of A4 glyphs, drops the corner element and places
// the 32 x 32 icon pair.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>> hud_pass_tex32x32(
    std::span<const std::uint32_t> regs, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);
// scene_c's bottom screen.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>>
hud_pass_tex256x128_etc1(std::span<const std::uint32_t> regs,
                         std::vector<velmor::gpu::shader::OutputVertex> vertices);
// The crucible's bottom screen; finding the gauge sets the gauge's centre and the intensity.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>> hud_pass_small_icons(
    std::span<const std::uint32_t> regs, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);

// A draw of the weapon-select HUD of screen kind 1 to 4 by its texture and vertex count.
[[nodiscard]] bool hud_texture_kind_matches(std::span<const std::uint32_t> regs, std::uint8_t kind,
                                            std::size_t count);

}  // namespace qel::hud
