// The bottom screen's small elements while it is folded into the top image: which of four kinds
// a draw is by its box, the bright parts of some faded at the screen's edges, and the element
// scaled to its anchor in the top image and queued in `label_draws`. Rows run along the
// bottom target's 240-pixel axis (x), columns along its 320-pixel axis (y).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

struct HudState;

// VELMOR_POWER_LABEL, read at every call: "0", "off", "none" hide the label (2); "bar",
// "above", "above_bar" put it above the bar (1); unset or anything else is the default (0).
// Surrounding white space is ignored, case is not.
[[nodiscard]] std::uint8_t power_label_mode();

// The triangles of a primitive (0x25E bits 8-9: 1 strip, 2 fan, else list), three vertices each.
[[nodiscard]] std::vector<velmor::gpu::shader::OutputVertex> triangle_vertices(
    std::span<const velmor::gpu::shader::OutputVertex> vertices, std::uint32_t mode);

// Each triangle cut along one plane: the part on the plane's non-negative side, then the other,
// each as a fan; every component interpolated where an edge crosses. A trailing part of fewer
// than three vertices is dropped.
[[nodiscard]] std::vector<velmor::gpu::shader::OutputVertex> split_triangles_at_row_233(
    std::span<const velmor::gpu::shader::OutputVertex> triangles);
[[nodiscard]] std::vector<velmor::gpu::shader::OutputVertex> split_triangles_at_column_7(
    std::span<const velmor::gpu::shader::OutputVertex> triangles);
[[nodiscard]] std::vector<velmor::gpu::shader::OutputVertex> split_triangles_at_column_314(
    std::span<const velmor::gpu::shader::OutputVertex> triangles);
// The same along the row `row` of 240, or the column `column` of 320.
[[nodiscard]] std::vector<velmor::gpu::shader::OutputVertex> split_triangles_at_row(
    std::span<const velmor::gpu::shader::OutputVertex> triangles, float row);
[[nodiscard]] std::vector<velmor::gpu::shader::OutputVertex> split_triangles_at_column(
    std::span<const velmor::gpu::shader::OutputVertex> triangles, float column);

// Queues the bottom-screen element of the shaded `vertices` into `label_draws`, moved into the
// top image with its registers aimed there; nothing without a top target, with an empty box or
// a box of no kind. May set `label_tail_seen` and `label_tail_span`.
void hud_pass_power_label(std::span<const std::uint32_t> regs, HudState& state,
                          std::span<const velmor::gpu::shader::OutputVertex> vertices);

}  // namespace qel::hud
