// The colour value of the fragment stages: four floats, R, G, B, A.
#pragma once

#include <array>

namespace velmor::gpu::raster {

using Rgba = std::array<float, 4>;

}  // namespace velmor::gpu::raster
