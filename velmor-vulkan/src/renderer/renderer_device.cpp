// The renderer's copy of the context's device.
#include "velmor-vulkan/src/renderer/renderer_device.hpp"

#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::vulkan::renderer {

// Copies the context's function tables, device handle and limits; swapping an entry in the copy
// leaves the context untouched, but the handle still names the same VkDevice and is useless once
// that is destroyed.
RendererDevice renderer_device(const gpu::VulkanContext& context) {
  return RendererDevice{
      .v10 = context.v10,
      .v11 = context.v11,
      .v12 = context.v12,
      .v13 = context.v13,
      .extensions = context.extensions,
      .device = context.device,
      .memory_properties = context.memory_properties,
      .max_anisotropy = context.max_anisotropy,
  };
}

}  // namespace velmor::vulkan::renderer
