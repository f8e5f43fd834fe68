// The renderer's shader compiler threads and the stand-ins they build ahead.
#include <utility>

#include "velmor-gpu/src/raster/hardware/stand_in_warm_up.hpp"
#include "velmor-gpu/src/raster/hardware/vulkan_renderer.hpp"

namespace velmor::gpu::raster::hardware {

void VulkanRenderer::start_compiler() {
  CompilerSetup setup;
  setup.handles = pipelines_->setup().handles;
  setup.cache_path = cache_path_;
  pipelines_->attach_compiler(CompileHandle::start(std::move(setup)));
}

void VulkanRenderer::warm_up_stand_ins() {
  if (!traits_.dynamic_blend || traits_.wait_for_shaders) return;
  CompileHandle* compiler = pipelines_->compiler();
  // Not put into `asked`: a listed key equal to one is asked for again.
  for (const PipelineKey& key : stand_in_warm_up_keys(traits_.gpu_shaders)) {
    const VkShaderModule vertex =
        key.vertex.kind == VertexKind::Placed ? modules_.vertex : modules_.generic_vertex;
    compiler->request(
        BuildPipeline{.key = key, .vertex_module = module_handle(vertex), .prebuilt = true});
  }
}

}  // namespace velmor::gpu::raster::hardware
