// The logger of the mod content code.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::mods {

inline log::Logger& mods_log() {
  static auto& logger = log::logger("velmor_core::mods");
  return logger;
}

}  // namespace velmor::core::mods
