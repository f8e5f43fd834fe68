// The bottom-screen menu patches: the key backgrounds and the moved elements of the file-select,
// mode-select, solo-hub and weapon-select screens.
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

// File select: the cyan background once a bottom frame, the elements halved or moved.
velmor::gpu::raster::DrawResult draw_patch_1(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);
// Mode select: the backdrop painted blue, every other textured element shrunk.
velmor::gpu::raster::DrawResult draw_patch_2(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);
// Solo hub: the backdrop painted magenta, each element moved to one of seven places.
velmor::gpu::raster::DrawResult draw_patch_3(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);
// Weapon select: the magenta background once a bottom frame, the draws of the sub-screen in
// `weapon_select_kind` clamped, shifted, mirrored, filtered or dropped.
velmor::gpu::raster::DrawResult draw_patch_4(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices);

// The vertices drawn flat magenta with the full key fill; their colours become (1, 0, 1, 1).
velmor::gpu::raster::DrawResult draw_magenta_key(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state, std::span<velmor::gpu::shader::OutputVertex> vertices);

}  // namespace qel::hud
