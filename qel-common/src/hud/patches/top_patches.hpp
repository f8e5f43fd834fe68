// The top-screen patches: the crucible intensity strip re-laid with its cross-dissolve, and the
// weapon sub-screens re-laid; with the opacity draw and the strip's quad layout they share.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu {
class Gpu;
}

namespace qel::hud {

struct HudState;

// The vertices drawn at the opacity (clamped to 0..1): nothing at 0.004 or less, as issued at
// 0.996 or more, else blended by a constant alpha or their own alphas scaled.
velmor::gpu::raster::DrawResult draw_with_opacity(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state, std::vector<velmor::gpu::shader::OutputVertex> vertices,
    float opacity);

// The strip's whole 6-vertex quads moved by `shift` along v and re-laid toward the left, a few
// left out or stretched by where they lie; trailing vertices dropped.
[[nodiscard]] std::vector<velmor::gpu::shader::OutputVertex> layout_intensity_quads(
    std::span<const velmor::gpu::shader::OutputVertex> vertices, float shift);

// Crucible intensity: the strip, digits and elements re-laid, the strip's change dissolved.
velmor::gpu::raster::DrawResult draw_patch_7(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);

// Weapon select: the elements of the sub-screen in `weapon_select_kind` re-laid.
velmor::gpu::raster::DrawResult draw_patch_5(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);

}  // namespace qel::hud
