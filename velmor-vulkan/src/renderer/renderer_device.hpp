// The renderer's copy of its device: the function tables, taken from the shared context and
// kept by value, so that tests can swap single entries to make a call fail, and the device's
// memory types and anisotropy limit.
#pragma once

#include <vulkan/vulkan_core.h>

#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::gpu {
struct VulkanContext;
}

namespace velmor::vulkan::renderer {

struct RendererDevice {
  vulkan::device::DeviceFunctions10 v10;
  vulkan::device::DeviceFunctions11 v11;
  vulkan::device::DeviceFunctions12 v12;
  vulkan::device::DeviceFunctions13 v13;
  vulkan::device::DeviceExtensionFunctions extensions;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  float max_anisotropy = 1.0f;
};

[[nodiscard]] RendererDevice renderer_device(const gpu::VulkanContext& context);

}  // namespace velmor::vulkan::renderer
