// The logger of the game's HUD layer.
#pragma once

#include "velmor-base/src/log.hpp"

namespace qel::hud {

inline velmor::log::Logger& hud_log() {
  static auto& logger = velmor::log::logger("velmor_gpu::hud");
  return logger;
}

}  // namespace qel::hud
