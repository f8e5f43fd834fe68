// The taken-over steps of array draws that have not landed yet: they decline. The vertex cache's
// step is in vertex_reuse.cpp, shading ahead in shade_ahead.cpp.
#include "velmor-gpu/src/raster/array_draw_steps.hpp"

namespace velmor::gpu::raster {

bool draw_gpu_arrays(ArrayDraw&) {
  return false;
}

}  // namespace velmor::gpu::raster
