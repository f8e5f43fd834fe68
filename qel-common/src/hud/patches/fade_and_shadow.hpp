// Two patches of the frame end and the right column: a saved draw redrawn faded by an opacity
// (or with its alpha cleared), and a draw's shadow one pixel off.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"

namespace qel::hud {

struct DeferredDraw;
struct HudState;

// The saved draw's registers faded by the opacity (0 to 1), pointed at the top image when it is
// known.
[[nodiscard]] std::vector<std::uint32_t> fade_registers(const DeferredDraw& saved,
                                                        const HudState& state, float opacity);
// The shadow's registers: black at 192/255 of texture 0's alpha, the viewport one pixel left
// and one up.
[[nodiscard]] std::vector<std::uint32_t> shadow_registers(std::span<const std::uint32_t> regs);

// Nothing is drawn for an opacity of 0.004 or less unless `clear_alpha` is set, which draws at
// constant alpha 0.
void draw_patch_6(const velmor::gpu::MemoryContext& memory, velmor::gpu::Gpu& gpu, HudState& state,
                  const DeferredDraw& saved, float opacity, bool clear_alpha);

// The same geometry one pixel off, black, with 192/255 of the texture's alpha. The caller holds
// `redraw_in_progress`.
velmor::gpu::raster::DrawResult draw_patch_8(std::span<const std::uint32_t> regs,
                                             const velmor::gpu::MemoryContext& memory,
                                             velmor::gpu::Gpu& gpu,
                                             const velmor::gpu::raster::DrawVertices& vertices);

}  // namespace qel::hud
