// The local-wireless service's log target.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::services {

inline log::Logger& uds_log() {
  static auto& log = log::logger("velmor_core::services::uds");
  return log;
}

}  // namespace velmor::core::services
