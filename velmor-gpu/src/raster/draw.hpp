// The draw routine: one draw's vertices from the HUD passes through the renderer's paths or
// CPU shading, assembly and the software rasteriser into guest memory.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"

namespace velmor::gpu::raster {

// Draws one draw with the full 768-word register file. Answers whether it was handled (false
// only for GpuInputs the host GPU could not take: the caller then shades them itself) and the
// triangles handed to the host GPU or the pixels written by the software draw.
DrawResult draw(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                const DrawVertices& vertices);

// Completes every draw still being shaded ahead, so that draws reach guest memory in order.
void drain_pending_draws(Gpu& gpu, const MemoryContext& memory);

// The draw of a pass or of a path that did not drain: the pending draws first, then `draw`.
DrawResult draw_in_order(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                         const DrawVertices& vertices);

}  // namespace velmor::gpu::raster
