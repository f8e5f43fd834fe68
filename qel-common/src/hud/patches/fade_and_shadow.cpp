// The fade and shadow patches.
#include "qel-common/src/hud/patches/fade_and_shadow.hpp"

#include <cmath>
#include <vector>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/key_fill.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/raster/draw.hpp"

namespace qel::hud {

// Builds changed register copies for two redraws and submits them with their original vertices.
// The fade multiplies the last combiner stage's alpha by the opacity and blends by that alpha,
// while the shadow swaps the colour for black and nudges the viewport. The opacity is not clamped
// on the way to its 8-bit field, so callers must keep it at 1 or below; 0.5 is stored as 128.
std::vector<std::uint32_t> fade_registers(const DeferredDraw& saved, const HudState& state,
                                          float opacity) {
  std::vector<std::uint32_t> r = saved.regs;
  velmor::base::check(r.size() >= 0x11F, "a saved draw holds the colour buffer's registers");
  if (state.top_target_known != 0) {
    r[0x11D] = state.top_target[0];
    r[0x117] = state.top_target[1];
    r[0x11E] = state.top_target[2];
  }
  r[0x100] = (r[0x100] & 0xFF1BFE00) | 0x00E40100;
  r[0x101] = 0x01760000;
  r[0xF8] = 0x00EF000F;
  r[0xF9] = 0;
  r[0xFA] = 0x00010000;
  r[0xFB] = static_cast<std::uint32_t>(std::round(opacity * 255.0F)) << 24;
  r[0xFC] = 0;
  return r;
}

std::vector<std::uint32_t> shadow_registers(std::span<const std::uint32_t> regs) {
  std::vector<std::uint32_t> r = full_register_copy(regs);
  // The first stage outputs constant black with alpha equal to texture 0's alpha times 192/255,
  // and the later stages pass it on unchanged.
  r[0xC0] = 0x00E3000E;
  r[0xC1] = 0;
  r[0xC2] = 0x00010000;
  r[0xC3] = 0xC0000000;
  r[0xC4] = 0;
  for (const std::size_t stage : {0xC8U, 0xD0U, 0xD8U, 0xF0U, 0xF8U}) {
    r[stage] = 0x000F000F;
    r[stage + 1] = 0;
    r[stage + 2] = 0;
    r[stage + 3] = 0xC0000000;
    r[stage + 4] = 0;
  }
  // Each offset is a 10-bit field, so both are masked after the step: an x of 0 wraps to 0x3FF
  // without borrowing from y.
  const std::uint32_t x = ((r[0x68] & 0x3FF) - 1) & 0x3FF;
  const std::uint32_t y = (((r[0x68] >> 16) & 0x3FF) + 1) & 0x3FF;
  r[0x68] = x | y << 16;
  return r;
}

void draw_patch_6(const velmor::gpu::MemoryContext& memory, velmor::gpu::Gpu& gpu, HudState& state,
                  const DeferredDraw& saved, float opacity, bool clear_alpha) {
  if (clear_alpha) {
    // At alpha 0 the blend keeps the target's colour but still writes the alpha, so the covered
    // pixels keep their picture and get alpha 0.
    opacity = 0;
  } else if (!(opacity > 0.004F)) {
    return;
  }
  const std::vector<std::uint32_t> r = fade_registers(saved, state, opacity);
  (void)patch_redraw(r, memory, gpu, state, saved.vertices);
}

velmor::gpu::raster::DrawResult draw_patch_8(std::span<const std::uint32_t> regs,
                                             const velmor::gpu::MemoryContext& memory,
                                             velmor::gpu::Gpu& gpu,
                                             const velmor::gpu::raster::DrawVertices& vertices) {
  return draw_in_order(shadow_registers(regs), memory, gpu, vertices);
}

}  // namespace qel::hud
