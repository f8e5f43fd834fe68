// The logger of the rasteriser's messages, shared by its files.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::gpu::raster {

inline log::Logger& raster_log() {
  static auto& logger = log::logger("velmor_gpu::raster");
  return logger;
}

}  // namespace velmor::gpu::raster
