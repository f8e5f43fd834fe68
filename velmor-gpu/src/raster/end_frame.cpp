/*
 * Ends a frame by draining the pending draws before the HUD, if any, does its own part.
 */
#include "velmor-gpu/src/raster/end_frame.hpp"

#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/draw.hpp"

namespace velmor::gpu::raster {

void end_frame(const MemoryContext& memory, Gpu& gpu) {
  drain_pending_draws(gpu, memory);
  if (gpu.hud) gpu.hud->end_frame(memory, gpu);
}

}  // namespace velmor::gpu::raster
