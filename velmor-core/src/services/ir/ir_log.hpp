// The infrared services' logger.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::services {

inline log::Logger& ir_log() {
  static auto& logger = log::logger("velmor_core::services::ir");
  return logger;
}

}  // namespace velmor::core::services
