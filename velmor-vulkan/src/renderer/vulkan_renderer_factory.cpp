// The Vulkan renderer factory.
#include "velmor-vulkan/src/renderer/vulkan_renderer_factory.hpp"

#include <utility>

#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/renderer/pipeline_cache_path.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

std::optional<std::filesystem::path> VulkanRendererFactory::pipeline_cache_path(
    std::uint64_t title_id) {
  // Without the namespace this would call the member itself and never end.
  return renderer::pipeline_cache_path(title_id);
}

gpu::RendererResult<std::shared_ptr<gpu::VulkanContext>> VulkanRendererFactory::pick_gpu() {
  return device::pick_gpu();
}

gpu::RendererResult<std::unique_ptr<gpu::HardwareRenderer>> VulkanRendererFactory::create(
    std::shared_ptr<gpu::VulkanContext> context, bool shared_device,
    std::optional<std::filesystem::path> cache_path) {
  // An error from the making is returned from here, so the line below only sees a finished
  // renderer.
  VELMOR_TRY(auto renderer,
             VulkanRenderer::create(std::move(context), shared_device, std::move(cache_path)));
  // Ownership moves from the concrete pointer to one of the interface type, which is all the
  // caller gets to know.
  return std::unique_ptr<gpu::HardwareRenderer>(std::move(renderer));
}

}  // namespace velmor::vulkan::renderer
