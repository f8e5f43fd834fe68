// The layered file system's logger.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::fs {

inline log::Logger& layered_log() {
  static auto& logger = log::logger("velmor_fs::layered");
  return logger;
}

}  // namespace velmor::fs
