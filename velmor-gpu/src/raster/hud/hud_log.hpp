// The logger of the game's HUD layer.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::gpu::raster::hud {

inline log::Logger& hud_log() {
  static auto& logger = log::logger("velmor_gpu::hud");
  return logger;
}

}  // namespace velmor::gpu::raster::hud
