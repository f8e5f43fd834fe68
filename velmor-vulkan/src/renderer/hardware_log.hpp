// The log targets of the hardware renderer: its own, its pipelines', slow waits and submissions,
// GPU timing reports and sampled diagnostics.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::vulkan::renderer {

inline log::Logger& hardware_log() {
  static auto& log = log::logger("velmor_gpu::raster::hardware");
  return log;
}

// Pipelines made, asked for, linked and stood in for.
inline log::Logger& pipelines_log() {
  static auto& log = log::logger("velmor_gpu::pipelines");
  return log;
}

inline log::Logger& waits_log() {
  static auto& log = log::logger("velmor_gpu::waits");
  return log;
}

// The GPU timing's reports.
inline log::Logger& times_log() {
  static auto& log = log::logger("velmor_gpu::times");
  return log;
}

inline log::Logger& diag_log() {
  static auto& log = log::logger("velmor_gpu::diag");
  return log;
}

}  // namespace velmor::vulkan::renderer
