// Filling the hardware renderer's request from a draw's fragment state.
#include "velmor-gpu/src/raster/fill_request.hpp"

#include <utility>

namespace velmor::gpu::raster {

// Gathers one draw's inputs into a single request. The register span and the table pointers still
// refer to the caller's storage, so that storage must outlive the request, while the geometry is
// moved in. Lighting and procedural texture tables are filled only when the state holds them.
// Otherwise those fields keep their defaults.
RendererRequest fill_renderer_request(std::span<const std::uint32_t> regs,
                                      const FragmentState& state, RequestGeometry geometry) {
  RendererRequest r;
  r.regs = regs;
  r.geometry = std::move(geometry);
  r.textures = state.textures;
  r.lighting_luts = state.lighting_luts;
  if (state.proctex) r.proctex_luts = state.proctex->luts;
  r.fog_lut = state.fog.lut;
  if (state.lighting) {
    r.lit = true;
    // Words are appended, so the block relies on the new request's list starting empty.
    state.lighting->append_key_words(r.lighting_words);
    r.lighting_inputs = state.lighting->lut_inputs();
  }
  const DrawTarget& t = state.target;
  r.color_address = t.color_address;
  r.clip = {t.clip_x0, t.clip_y0, t.clip_x1, t.clip_y1};
  r.width = t.width;
  r.height = t.height;
  r.color_format = t.color_format;
  r.depth_map = state.depth_map;
  r.depth_address = state.depth_address;
  r.depth_bytes = state.depth_bytes;
  r.depth_or_stencil = state.depth_access != DEPTH_UNUSED;
  r.proctex = state.proctex.has_value();
  r.fog = state.fog.mode != FOG_OFF;
  return r;
}

}  // namespace velmor::gpu::raster
