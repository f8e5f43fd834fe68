// The rasteriser's logger, one home for the files of the draw path.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::gpu::raster {

inline log::Logger& raster_log() {
  static auto& logger = log::logger("velmor_gpu::raster");
  return logger;
}

}  // namespace velmor::gpu::raster
