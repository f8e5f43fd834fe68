// The screen options, the draw routine's option and the HUD layer's options of the live block.
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"

namespace velmor::gpu {

void Gpu::refresh_live_options() {
  const GpuLiveState& l = *live;
  screen_options = ScreenOptions{
      .bottom_transfers_off = l.flag(FLAG_BOTTOM_TRANSFERS_OFF) != 0,
      .bottom_transfers_needed = l.flag(FLAG_BOTTOM_TRANSFERS_NEEDED) != 0,
      .bottom_hold_single = l.flag(FLAG_BOTTOM_HOLD_SINGLE) != 0,
      .bottom_hold_ignored = l.flag(FLAG_BOTTOM_HOLD_IGNORED) != 0,
  };
  self_draw_chunks = l.flag(GpuLiveState::FLAG_SELF_DRAW_CHUNKS);
  if (hud) hud->refresh_options(l);
}

}  // namespace velmor::gpu
