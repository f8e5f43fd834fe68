// The logger of translated programs.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::gpu::shader::glsl {

inline log::Logger& programs_log() {
  static auto& logger = log::logger("velmor_gpu::programs");
  return logger;
}

}  // namespace velmor::gpu::shader::glsl
