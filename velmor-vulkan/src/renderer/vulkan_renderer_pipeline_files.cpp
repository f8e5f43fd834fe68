// The renderer's side of the title's pipeline files: the driver's cache seeded from the cache
// file and written back at shutdown, and the pipelines of earlier runs asked for at start.
#include <chrono>
#include <utility>
#include <vector>

#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/key_lists.hpp"
#include "velmor-vulkan/src/renderer/pipeline_cache_file.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

HardwareStatus VulkanRenderer::make_pipeline_cache(bool& cache_dirty) {
  std::vector<std::uint8_t> data;
  cache_dirty = false;
  if (cache_path_) {
    cache_dirty = cache_file_missing(*cache_path_);
    if (auto loaded = load_pipeline_cache(*cache_path_)) {
      if (pipeline_cache_header_matches(loaded->blob, context_->properties)) {
        data = std::move(loaded->blob);
        cache_dirty = cache_dirty || loaded->uncompressed;
      } else {
        // Another device's or driver's blob is never handed to this driver.
        hardware_log().info("the pipelines in {} were made for another GPU or driver",
                            cache_path_->string());
        cache_dirty = true;
      }
    }
  }
  const auto start = std::chrono::steady_clock::now();
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = data.size();
  info.pInitialData = data.empty() ? nullptr : data.data();
  VkResult r = device_.v10.vkCreatePipelineCache(device_.device, &info, nullptr, &pipeline_cache_);
  if (r != VK_SUCCESS && !data.empty()) {
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    r = device_.v10.vkCreatePipelineCache(device_.device, &info, nullptr, &pipeline_cache_);
  }
  if (r != VK_SUCCESS) {
    pipeline_cache_ = VK_NULL_HANDLE;
    return std::unexpected(device::vk_failure("create a pipeline cache", r));
  }
  hardware_log().info(
      "pipelines: vkCreatePipelineCache in {:.0f} ms",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  return {};
}

void VulkanRenderer::request_listed_pipelines() {
  if (!cache_path_) return;
  // The built-in list is the program's, not the files': its keys still go to "keys32" once.
  pipelines_->note_listed(read_key_lists(false, *cache_path_),
                          read_translated_key_list(*cache_path_));
  if (traits_.wait_for_shaders) return;
  std::vector<PipelineKey> listed = read_key_lists(traits_.dynamic_blend, *cache_path_);
  read_back_translations(listed);
  if (listed.empty()) return;
  pipelines_log().info("making the {} pipelines the title used before", listed.size());
  std::vector<CompileRequest> requests;
  requests.reserve(listed.size());
  for (const PipelineKey& key : listed) {
    if (!pipelines_->mark_asked(key)) continue;
    // A translated key brings its own module.
    requests.emplace_back(
        BuildPipeline{.key = key,
                      .vertex_module = module_handle(pipelines_->vertex_module_of(key)),
                      .prebuilt = true});
  }
  // Without compiler threads the list comes back, and is dropped.
  static_cast<void>(pipelines_->compiler()->request_many(std::move(requests)));
}

void VulkanRenderer::save_pipeline_cache_at_shutdown(bool made_since_save) {
  if (pipeline_cache_ == VK_NULL_HANDLE) return;
  const bool dirty = pipelines_ && pipelines_->cache_dirty();
  if (cache_path_ && (made_since_save || dirty)) {
    save_pipeline_cache(device_.v10, device_.device, pipeline_cache_, *cache_path_);
  }
  device_.v10.vkDestroyPipelineCache(device_.device, pipeline_cache_, nullptr);
  pipeline_cache_ = VK_NULL_HANDLE;
}

}  // namespace velmor::vulkan::renderer
