// The software draw path's part of the top-screen frame end.
#pragma once

#include "velmor-gpu/src/draw_path.hpp"

namespace velmor::gpu::raster {

// Draws what is still pending, then runs the HUD layer's frame end when the Gpu has one.
void end_frame(const MemoryContext& memory, Gpu& gpu);

}  // namespace velmor::gpu::raster
