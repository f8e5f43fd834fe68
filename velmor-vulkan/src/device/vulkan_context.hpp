// The one Vulkan instance and device that the renderer and the presenter share, held by
// std::shared_ptr; the last holder tears it down.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "velmor-vulkan/src/device/vulkan_loader.hpp"

namespace velmor::gpu {

struct VulkanContext {
  VulkanContext() = default;
  VulkanContext(const VulkanContext&) = delete;
  VulkanContext& operator=(const VulkanContext&) = delete;
  // Device idle, device, instance, then the library hold and the queue lock.
  ~VulkanContext();

  vulkan::device::DeviceFunctions10 v10;
  vulkan::device::DeviceFunctions11 v11;
  vulkan::device::DeviceFunctions12 v12;
  vulkan::device::DeviceFunctions13 v13;
  vulkan::device::DeviceExtensionFunctions extensions;
  VkDevice device = VK_NULL_HANDLE;
  // The context owns the instance: it is destroyed with the device.
  vulkan::device::VulkanInstance instance;
  vulkan::device::VulkanEntry entry;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  // Used only under `queue_lock`, by every holder that submits or waits on it.
  VkQueue queue = VK_NULL_HANDLE;
  std::shared_ptr<std::mutex> queue_lock;
  std::uint32_t queue_family = 0;
  float max_anisotropy = 1.0f;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory_properties{};

  bool dynamic_blend = false;     // blend enable, equation and write mask are dynamic state
  bool dynamic_logic_op = false;  // logic-op enable and logic op too
  bool pipeline_libraries = false;
  bool logic_op = false;
  bool pipeline_statistics = false;  // only with VELMOR_GPU_TIMES
  bool depth_range_unrestricted = false;
};

}  // namespace velmor::gpu
