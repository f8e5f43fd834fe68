// What a physical device offers, read through Vulkan into a device record, and the operations
// over a real instance that the presenter and `pick_gpu` share.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-vulkan/src/device/device_choice.hpp"
#include "velmor-vulkan/src/device/vulkan_loader.hpp"

namespace velmor::vulkan::device {

[[nodiscard]] DeviceRecord read_device_record(const VulkanInstance& instance,
                                              VkPhysicalDevice physical_device);

// The device's extension names; empty when the list cannot be read.
[[nodiscard]] std::vector<std::string> device_extensions(const VulkanInstance& instance,
                                                         VkPhysicalDevice physical_device);

// Whether the loader offers VK_KHR_portability_enumeration; when it does, the name joins the
// list unless the list holds it.
[[nodiscard]] bool has_portability_enumeration(const VulkanEntry& entry,
                                               std::vector<const char*>& extensions);

// Appends VK_KHR_portability_subset to the list when the device lists it, once.
void append_portability_subset(const VulkanInstance& instance, VkPhysicalDevice physical_device,
                               std::vector<std::string>& extensions);

[[nodiscard]] bool device_suits(const VulkanInstance& instance, VkPhysicalDevice physical_device);
[[nodiscard]] bool queue_family_suits(const VulkanInstance& instance,
                                      VkPhysicalDevice physical_device, std::uint32_t family);

// D24S8 or D32S8 as `VELMOR_FLOAT_DEPTH` orders them.
[[nodiscard]] DepthFormatChoice choose_depth_format(
    PFN_vkGetPhysicalDeviceFormatProperties format_properties, VkPhysicalDevice physical_device);

}  // namespace velmor::vulkan::device
