// The renderer's shader compiler threads and the stand-ins they build ahead.
#include <filesystem>
#include <utility>
#include <vector>

#include "velmor-vulkan/src/renderer/key_lists.hpp"
#include "velmor-vulkan/src/renderer/pipeline_cache_file.hpp"
#include "velmor-vulkan/src/renderer/stand_in_warm_up.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

void VulkanRenderer::start_compiler() {
  const auto append = [](const std::filesystem::path& path, std::vector<std::uint8_t> records_32,
                         std::vector<std::uint8_t> records_str) {
    append_key_records(path, records_32, records_str);
  };
  // Without threads the draw thread writes its records itself.
  pipelines_->hooks.append_records = append;
  CompilerSetup setup;
  setup.handles = pipelines_->setup().handles;
  setup.cache_path = cache_path_;
  setup.append_records = append;
  setup.save_cache = [](const PipelineDevice& device, const std::filesystem::path& path) {
    save_pipeline_cache(device.functions, device.device, device.cache, path);
  };
  pipelines_->attach_compiler(CompileHandle::start(std::move(setup)));
}

void VulkanRenderer::warm_up_stand_ins() {
  if (!traits_.dynamic_blend || traits_.wait_for_shaders) return;
  CompileHandle* compiler = pipelines_->compiler();
  // Not put into `asked`: a listed key equal to one is asked for again.
  for (const PipelineKey& key : stand_in_warm_up_keys(traits_.gpu_shaders)) {
    compiler->request(
        BuildPipeline{.key = key,
                      .vertex_module = module_handle(pipelines_->vertex_module_of(key)),
                      .prebuilt = true});
  }
}

}  // namespace velmor::vulkan::renderer
