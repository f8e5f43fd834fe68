// The kernel's logger.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::kernel {

inline log::Logger& kernel_log() {
  static auto& logger = log::logger("velmor_core::kernel");
  return logger;
}

}  // namespace velmor::core::kernel
