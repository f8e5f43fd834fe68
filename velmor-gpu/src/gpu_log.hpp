// The GPU's logger.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::gpu {

inline log::Logger& gpu_log() {
  static auto& logger = log::logger("velmor_gpu");
  return logger;
}

}  // namespace velmor::gpu
