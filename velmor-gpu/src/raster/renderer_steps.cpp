// The renderer steps of the draw routine. Without a hardware renderer every step declines.
#include "velmor-gpu/src/raster/renderer_steps.hpp"

#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {

void prepare_surface_textures(RendererStepContext& context) {
  context.sampled_from_surface = {};
}

void count_cpu_shading(const RendererStepContext&) {}

std::optional<DrawResult> draw_geometry_on_gpu(RendererStepContext&) {
  return std::nullopt;
}

std::optional<DrawResult> shade_on_gpu(RendererStepContext&) {
  return std::nullopt;
}

std::optional<DrawResult> draw_triangles_on_gpu(RendererStepContext&) {
  return std::nullopt;
}

std::optional<DrawResult> before_software_draw(RendererStepContext&) {
  return std::nullopt;
}

std::uint64_t program_fingerprint(const shader::ShaderUnit& unit) {
  return unit.fingerprint();
}

}  // namespace velmor::gpu::raster
