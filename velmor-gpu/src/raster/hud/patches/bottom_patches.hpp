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

namespace velmor::gpu::raster::hud {

struct HudState;

// File select: the cyan background once a bottom frame, the elements halved or moved.
DrawResult draw_patch_1(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                        HudState& state, std::vector<shader::OutputVertex> vertices);
// Mode select: the backdrop painted blue, every other textured element shrunk.
DrawResult draw_patch_2(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                        HudState& state, std::vector<shader::OutputVertex> vertices);
// Solo hub: the backdrop painted magenta, each element moved to one of seven places.
DrawResult draw_patch_3(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                        HudState& state, std::vector<shader::OutputVertex> vertices);
// Weapon select: the magenta background once a bottom frame, the draws of the sub-screen in
// `weapon_select_kind` clamped, shifted, mirrored, filtered or dropped.
DrawResult draw_patch_4(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                        HudState& state, std::vector<shader::OutputVertex> vertices);

// The vertices drawn flat magenta with the full key fill; their colours become (1, 0, 1, 1).
DrawResult draw_magenta_key(std::span<const std::uint32_t> regs, const MemoryContext& memory,
                            Gpu& gpu, HudState& state, std::span<shader::OutputVertex> vertices);

}  // namespace velmor::gpu::raster::hud
