// The Vulkan loader, opened at run time, and the loading of instance and device function tables.
#pragma once

#include <memory>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::vulkan::device {

// The loaded loader library and its global functions. Every copy shares the library, which
// is closed when the last copy goes.
struct VulkanEntry {
  std::shared_ptr<void> library;
  GlobalFunctions functions;
};

// An instance handle with its function tables; it owns nothing.
struct VulkanInstance {
  VkInstance handle = VK_NULL_HANDLE;
  InstanceFunctions10 v10;
  InstanceFunctions11 v11;
};

// The system loader ("libvulkan.so.1"), or "no Vulkan loader, {}" with dlerror's text.
[[nodiscard]] base::Result<VulkanEntry, std::string> load_vulkan();
// The same from a named library.
[[nodiscard]] base::Result<VulkanEntry, std::string> load_vulkan_from(const char* library);

[[nodiscard]] VulkanInstance load_instance_functions(const VulkanEntry& entry, VkInstance instance);

struct DeviceTables {
  DeviceFunctions10 v10;
  DeviceFunctions11 v11;
  DeviceFunctions12 v12;
  DeviceFunctions13 v13;
  DeviceExtensionFunctions extensions;
};
[[nodiscard]] DeviceTables load_device_functions(const VulkanInstance& instance, VkDevice device);

}  // namespace velmor::vulkan::device
