// The log target the voice pass, its intake and its decoders share.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::services::dsp_voices {

inline log::Logger& voices_log() {
  static log::Logger& logger = log::logger("velmor_core::services::dsp_voices");
  return logger;
}

}  // namespace velmor::core::services::dsp_voices
