// The process-wide HUD values behind a lock: the main thread writes them, the GPU thread reads.
#include "velmor-gpu/src/raster/hud_params.hpp"

#include <mutex>

namespace velmor::gpu::raster {
namespace {

struct HudCell {
  std::mutex mutex;
  HudParams params;
};

HudCell& hud_cell() {
  static HudCell cell;
  return cell;
}

}  // namespace

HudParams hud_params() {
  HudCell& cell = hud_cell();
  const std::lock_guard lock(cell.mutex);
  return cell.params;
}

void set_hud_scales(float hud_scale, float reticle_scale, bool expand_land_pitch) {
  HudCell& cell = hud_cell();
  const std::lock_guard lock(cell.mutex);
  cell.params.hud_scale = hud_scale;
  cell.params.reticle_scale = reticle_scale;
  cell.params.expand_land_pitch = expand_land_pitch;
}

void set_hud_aspect(float aspect_one, float aspect_two) {
  HudCell& cell = hud_cell();
  const std::lock_guard lock(cell.mutex);
  cell.params.aspect_one = aspect_one;
  cell.params.aspect_two = aspect_two;
}

}  // namespace velmor::gpu::raster
