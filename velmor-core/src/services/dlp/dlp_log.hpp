// The Download Play service's log target.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::services {

inline log::Logger& dlp_log() {
  static auto& log = log::logger("velmor_core::services::dlp");
  return log;
}

}  // namespace velmor::core::services
