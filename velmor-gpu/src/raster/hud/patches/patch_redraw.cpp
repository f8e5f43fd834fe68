// The one redraw of the passes and patches.
#include "velmor-gpu/src/raster/hud/patches/patch_redraw.hpp"

#include "velmor-gpu/src/raster/draw.hpp"
#include "velmor-gpu/src/raster/hud/hud_state.hpp"

namespace velmor::gpu::raster::hud {

// Draws vertices that are already shaded through draw_in_order, with a scope held on the state's
// redraw mark. The scope is a named local, so it lasts until the draw has returned.
DrawResult patch_redraw(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                        HudState& state, std::span<const shader::OutputVertex> vertices) {
  const RedrawScope scope(state.redraw_in_progress);
  return draw_in_order(regs, memory, gpu, DrawVertices{DrawVertices::Shaded{vertices}});
}

}  // namespace velmor::gpu::raster::hud
