// The taken-over steps of array draws, declining until their parts of the draw path land.
#include "velmor-gpu/src/raster/array_draw_steps.hpp"

namespace velmor::gpu::raster {

bool draw_cached_vertices(ArrayDraw&) {
  return false;
}

bool queue_shade_ahead(ArrayDraw&) {
  return false;
}

}  // namespace velmor::gpu::raster
