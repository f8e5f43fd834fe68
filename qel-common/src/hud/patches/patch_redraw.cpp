// The one redraw of the passes and patches.
#include "qel-common/src/hud/patches/patch_redraw.hpp"

#include "qel-common/src/hud/hud_state.hpp"
#include "velmor-gpu/src/raster/draw.hpp"

namespace qel::hud {

// Submits already shaded vertices with the given registers through draw_in_order. The scope object
// on redraw_in_progress lives until the draw returns, marking it as the HUD's own.
velmor::gpu::raster::DrawResult patch_redraw(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::span<const velmor::gpu::shader::OutputVertex> vertices) {
  const RedrawScope scope(state.redraw_in_progress);
  return draw_in_order(
      regs, memory, gpu,
      velmor::gpu::raster::DrawVertices{velmor::gpu::raster::DrawVertices::Shaded{vertices}});
}

}  // namespace qel::hud
