// The hardware renderer's request for one draw, built from the draw's fragment state.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-gpu/src/raster/fragment_state.hpp"
#include "velmor-gpu/src/renderer_request.hpp"

namespace velmor::gpu::raster {

// The register file, the geometry and what the renderer reads of the state: the sampled
// textures and lighting tables, the lighting block, the colour target with its clip rectangle,
// the depth map and target, and whether depth or stencil, the procedural texture and fog are on.
[[nodiscard]] RendererRequest fill_renderer_request(std::span<const std::uint32_t> regs,
                                                    const FragmentState& state,
                                                    RequestGeometry geometry);

}  // namespace velmor::gpu::raster
