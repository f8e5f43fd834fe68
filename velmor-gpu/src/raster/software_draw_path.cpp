// The software draw path's calls.
#include "velmor-gpu/src/raster/software_draw_path.hpp"

#include "velmor-gpu/src/raster/draw_entry.hpp"

namespace velmor::gpu::raster {

bool SoftwareDrawPath::finish_pending_draw(Gpu&, const MemoryContext&) {
  return false;
}

void SoftwareDrawPath::draw_immediate(Gpu& gpu, const MemoryContext& memory) {
  raster::draw_immediate(gpu, memory);
}

std::uint64_t SoftwareDrawPath::draw_arrays(Gpu& gpu, const MemoryContext& memory, bool indexed,
                                            bool without_interpolator) {
  return raster::draw_arrays(gpu, memory, indexed, without_interpolator);
}

}  // namespace velmor::gpu::raster
