// The switches of vertex reuse and shading ahead as one Gpu uses them: read from the
// environment when the Gpu is made, so a test can set its own.
#pragma once

#include <cstddef>

namespace velmor::gpu::raster {

struct ReuseSettings {
  bool vertex_cache = true;  // VELMOR_NO_VCACHE unset
  bool shade_ahead = false;  // VELMOR_SHADE_AHEAD
  std::size_t chunk = 256;   // VELMOR_SHADE_CHUNK, at least 16
  std::size_t depth = 2;     // VELMOR_SHADE_DEPTH, at least 1
  float reuse_px = 1.0F;     // VELMOR_REUSE_PX

  [[nodiscard]] static ReuseSettings from_switches();
};

}  // namespace velmor::gpu::raster
