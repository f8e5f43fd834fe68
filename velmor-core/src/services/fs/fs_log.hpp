// The log target every message of the file-system service goes to.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::services::fs {

[[nodiscard]] inline log::Logger& fs_log() {
  static log::Logger& logger = log::logger("velmor_core::services::fs");
  return logger;
}

}  // namespace velmor::core::services::fs
