// The layout change of one colour image (level 0, layer 0) that the presenter records.
#pragma once

#include <vulkan/vulkan_core.h>

#include "velmor-gpu/src/device/vulkan_functions.hpp"

namespace velmor::gpu::backend::vulkan {

// Fills a barrier from the given accesses and layouts and returns it by value. Nothing is recorded
// here: the caller passes it to a pipeline barrier command, which also takes the stage masks.
[[nodiscard]] inline VkImageMemoryBarrier image_barrier(VkImage image, VkAccessFlags from_access,
                                                        VkAccessFlags to_access,
                                                        VkImageLayout from_layout,
                                                        VkImageLayout to_layout) {
  auto b = device::vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = from_access;
  b.dstAccessMask = to_access;
  b.oldLayout = from_layout;
  b.newLayout = to_layout;
  // Ignoring both families means the barrier transfers no queue family ownership.
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return b;
}

}  // namespace velmor::gpu::backend::vulkan
