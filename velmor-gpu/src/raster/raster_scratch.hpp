// The working lists of the draw routine, lent from the Gpu to one draw and handed back with
// their capacity, so that a steady stream of draws allocates almost nothing.
#pragma once

#include <vector>

#include "velmor-gpu/src/raster/assembly.hpp"
#include "velmor-gpu/src/raster/screen_triangle.hpp"
#include "velmor-gpu/src/raster/tile_buffer.hpp"

namespace velmor::gpu::raster {

struct RasterScratch {
  AssemblyLists assembly;
  std::vector<ScreenTriangle> triangles;
  TileBuffer color;
  TileBuffer depth;
};

}  // namespace velmor::gpu::raster
