/*
 * Gathers the raster switches into one settings value; the vertex cache switch is a negative one,
 * so it is inverted on the way.
 */
#include "velmor-gpu/src/raster/reuse_settings.hpp"

#include "velmor-gpu/src/raster/raster_switches.hpp"

namespace velmor::gpu::raster {

ReuseSettings ReuseSettings::from_switches() {
  return ReuseSettings{.vertex_cache = !no_vcache(),
                       .shade_ahead = raster::shade_ahead(),
                       .chunk = shade_chunk(),
                       .depth = shade_depth(),
                       .reuse_px = raster::reuse_px()};
}

}  // namespace velmor::gpu::raster
