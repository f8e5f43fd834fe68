// Bottom-screen draws while the bottom screen is folded into the top one: the draws skipped, the
// marks of a large bottom picture and of the two bottom HUD elements, the tests that tell the
// text label's draws apart, and the label lifted into the top image. Positions are raw pixels
// of the 240 x 320 bottom target: a along its 240-pixel axis, b along its 320-pixel axis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

struct HudState;

// The box of the counted vertices (z <= 0, w >= 1e-5, z + w >= 0), each position rounded to
// 1/16 pixel, NaNs skipped, clamped to the target; nothing when it is empty.
struct BottomBox {
  float a_min, a_max, b_min, b_max;
};
[[nodiscard]] std::optional<BottomBox> bottom_box(
    std::span<const velmor::gpu::shader::OutputVertex> vertices);

// A box covering at least a quarter of the bottom screen sets `bottom_image_large`.
void note_large_bottom_draw(HudState& state,
                            std::span<const velmor::gpu::shader::OutputVertex> vertices);

// The two bottom HUD elements by their boxes: their marks, and `bottom_image_large` once both
// were seen in the frame.
void hud_pass_by_kind(HudState& state, std::span<const velmor::gpu::shader::OutputVertex> vertices);

// The box lies along the label tail's span recorded this frame.
[[nodiscard]] bool fits_label_tail_span(
    const HudState& state, std::span<const velmor::gpu::shader::OutputVertex> vertices);

// The box lies in the bottom panel's corner.
[[nodiscard]] bool vertices_have_box(std::span<const velmor::gpu::shader::OutputVertex> vertices);

// Where a lifted label goes: the scale, the narrowing along the top image's 400-pixel axis,
// the label's new low a, and its old low a and b centre.
struct LabelPlacement {
  float scale, squeeze, to_a, from_a, from_b;
};
[[nodiscard]] LabelPlacement label_placement(const BottomBox& box, float hud_scale, float aspect);

// The vertices moved into the top image, white at 0.92 of their alpha.
[[nodiscard]] std::vector<velmor::gpu::shader::OutputVertex> lift_label_vertices(
    std::span<const velmor::gpu::shader::OutputVertex> vertices, const LabelPlacement& placement);

// Queues the label's lifted copy, aimed at the top image, into `lifted_label_draws`; nothing
// while the top image is unknown or the box is empty.
void hud_lift_bottom_label(std::span<const std::uint32_t> regs, HudState& state,
                           std::span<const velmor::gpu::shader::OutputVertex> vertices);

}  // namespace qel::hud
