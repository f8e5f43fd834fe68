// The colour value of the fragment stages: four floats, R, G, B, A.
#pragma once

#include <algorithm>
#include <array>

namespace velmor::gpu::raster {

using Rgba = std::array<float, 4>;

// A channel held to 0..1.
inline float clamp01(float x) {
  return std::min(std::max(x, 0.0F), 1.0F);
}

}  // namespace velmor::gpu::raster
