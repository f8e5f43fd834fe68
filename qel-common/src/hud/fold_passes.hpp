// Whole bottom-screen draws queued for the top image while the bottom screen is folded into it:
// an element unstretched into the 400-pixel width, the wide panel placed at the top image's
// edge, and the picture layer shown small with faded edges. Columns u run along the bottom
// target's 320-pixel axis (y), rows v along its 240-pixel axis (x).
#pragma once

#include <cstdint>
#include <span>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

class PicaRegs;
struct HudState;

// The two Etc1 sheets of the layer the unstretch pass never takes.
[[nodiscard]] bool unstretch_skips(const PicaRegs& regs);

// Queues the element into `unstretch_draws`: a corner element kept against U = 400, any other
// reaching below row 100 centred and squeezed; full-screen draws and small ones elsewhere stay
// out.
void hud_pass_bottom_unstretch(std::span<const std::uint32_t> regs, HudState& state,
                               std::span<const velmor::gpu::shader::OutputVertex> vertices);

// Queues the panel into `panel_draws`, its low row at V = 8, shrunk, centred or, with
// `centred_off`, towards U = 400. Nothing while the top image is unknown.
void hud_pass_bottom_panel(std::span<const std::uint32_t> regs, HudState& state,
                           std::span<const velmor::gpu::shader::OutputVertex> vertices,
                           bool centred_off);

// Queues the picture layer into the pending list of `backdrop_draws_low` or `_high` by its
// centre, shrunk by its viewport against the V = 0 edge, its far rows (and, when small, its near
// columns) faded. May set `bottom_image_large`.
void hud_pass_bottom_backdrop(std::span<const std::uint32_t> regs, HudState& state,
                              std::span<const velmor::gpu::shader::OutputVertex> vertices);

}  // namespace qel::hud
