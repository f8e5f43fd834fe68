// The GSP service's log target.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::services {

[[nodiscard]] inline log::Logger& gsp_log() {
  static log::Logger& logger = log::logger("velmor_core::services::gsp");
  return logger;
}

}  // namespace velmor::core::services
