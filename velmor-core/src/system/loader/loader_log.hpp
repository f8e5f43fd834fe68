// The title loader's logger.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core {

inline log::Logger& loader_log() {
  static auto& logger = log::logger("velmor_core::loader");
  return logger;
}

}  // namespace velmor::core
