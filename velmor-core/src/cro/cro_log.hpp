// The code-module loader's logger.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::cro {

inline log::Logger& cro_log() {
  static auto& logger = log::logger("velmor_core::cro");
  return logger;
}

}  // namespace velmor::core::cro
