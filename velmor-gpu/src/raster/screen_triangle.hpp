// Three mapped corners in the order of their index triple.
#pragma once

#include <array>

#include "velmor-gpu/src/screen.hpp"

namespace velmor::gpu::raster {

struct ScreenTriangle {
  std::array<Screen, 3> corners;
};

}  // namespace velmor::gpu::raster
