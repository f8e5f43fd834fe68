// The Vulkan renderer factory.
#include "velmor-gpu/src/raster/hardware/vulkan_renderer_factory.hpp"

#include <utility>

#include "velmor-gpu/src/device/create_device.hpp"
#include "velmor-gpu/src/raster/hardware/pipeline_cache_path.hpp"
#include "velmor-gpu/src/raster/hardware/vulkan_renderer.hpp"

namespace velmor::gpu::raster::hardware {

// Puts the cache path lookup, the GPU choice and the renderer's construction behind the
// RendererFactory interface, holding no state between calls. The context and cache path given to
// create are moved on into the renderer.
std::optional<std::filesystem::path> VulkanRendererFactory::pipeline_cache_path(
    std::uint64_t title_id) {
  // The namespace is spelled out because the bare name would find this member function and call
  // itself without end.
  return hardware::pipeline_cache_path(title_id);
}

RendererResult<std::shared_ptr<VulkanContext>> VulkanRendererFactory::pick_gpu() {
  return device::pick_gpu();
}

RendererResult<std::unique_ptr<HardwareRenderer>> VulkanRendererFactory::create(
    std::shared_ptr<VulkanContext> context, bool shared_device,
    std::optional<std::filesystem::path> cache_path) {
  VELMOR_TRY(auto renderer,
             VulkanRenderer::create(std::move(context), shared_device, std::move(cache_path)));
  // Ownership passes from the concrete renderer's pointer to one of the interface type, which is
  // what the result carries.
  return std::unique_ptr<HardwareRenderer>(std::move(renderer));
}

}  // namespace velmor::gpu::raster::hardware
