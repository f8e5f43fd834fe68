// The squeeze factor and the scale settings.
#include "qel-common/src/hud/hud_factors.hpp"

#include <algorithm>
#include <cmath>

#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {

float squeeze_factor(float aspect) {
  // std::clamp would pass NaN straight through.
  const float a = std::isnan(aspect) ? velmor::gpu::raster::HUD_ASPECT_DEFAULT : aspect;
  return std::min(std::max(velmor::gpu::raster::HUD_ASPECT_DEFAULT / a, 0.4F), 1.15F);
}

std::optional<float> usable_scale(float setting) {
  if (!std::isfinite(setting)) return std::nullopt;
  return std::clamp(setting, 0.5F, 1.5F);
}

}  // namespace qel::hud
