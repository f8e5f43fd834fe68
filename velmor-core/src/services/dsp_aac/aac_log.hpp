// The log target of the binary pipe's AAC decoding.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::services::dsp_aac {

inline log::Logger& aac_log() {
  static log::Logger& logger = log::logger("velmor_core::services::dsp_aac");
  return logger;
}

}  // namespace velmor::core::services::dsp_aac
