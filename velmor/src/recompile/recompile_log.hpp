// The logger of the recompile job.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::recompile {

inline log::Logger& recompile_log() {
  static auto& logger = log::logger("velmor::recompile");
  return logger;
}

}  // namespace velmor::recompile
