// Guest memory's logger.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::memory {

inline log::Logger& memory_log() {
  static auto& logger = log::logger("velmor_core::memory");
  return logger;
}

}  // namespace velmor::memory
