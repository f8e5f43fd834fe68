// The software draw path's calls.
#include "velmor-gpu/src/raster/software_draw_path.hpp"

#include "velmor-gpu/src/raster/draw_entry.hpp"
#include "velmor-gpu/src/raster/end_frame.hpp"
#include "velmor-gpu/src/raster/shade_ahead.hpp"

namespace velmor::gpu::raster {

bool SoftwareDrawPath::finish_pending_draw(Gpu& gpu, const MemoryContext& memory) {
  return raster::finish_pending_draw(memory, gpu);
}

void SoftwareDrawPath::draw_immediate(Gpu& gpu, const MemoryContext& memory) {
  raster::draw_immediate(gpu, memory);
}

std::uint64_t SoftwareDrawPath::draw_arrays(Gpu& gpu, const MemoryContext& memory, bool indexed,
                                            bool without_interpolator) {
  return raster::draw_arrays(gpu, memory, indexed, without_interpolator);
}

void SoftwareDrawPath::end_frame(Gpu& gpu, const MemoryContext& memory) {
  raster::end_frame(memory, gpu);
}

}  // namespace velmor::gpu::raster
