// The device the renderer draws on: made on a given instance and GPU (the presenter's way in),
// or on a GPU of its own choosing (`pick_gpu`).
#pragma once

#include <memory>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::vulkan::device {

// A device on the family with VK_KHR_push_descriptor, the extras in their order and the
// optional extensions the device offers. On success the context owns the instance; on failure
// the caller still does.
[[nodiscard]] base::Result<std::shared_ptr<gpu::VulkanContext>, std::string> create_device(
    const VulkanEntry& entry, const VulkanInstance& instance, VkPhysicalDevice physical_device,
    std::uint32_t queue_family, std::span<const std::string> extras);

// The loader, an instance of its own and the best suiting GPU's device.
[[nodiscard]] base::Result<std::shared_ptr<gpu::VulkanContext>, std::string> pick_gpu();
// The same over a loaded loader.
[[nodiscard]] base::Result<std::shared_ptr<gpu::VulkanContext>, std::string> pick_gpu(
    const VulkanEntry& entry);

}  // namespace velmor::vulkan::device
