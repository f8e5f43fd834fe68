// Device-local images with their memory and view, kept in layout GENERAL from their making on.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

class Batches;

struct GpuImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

struct ImageShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 1;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageUsageFlags usage = 0;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
};

// A 2D image, one layer, optimal tiling, and its view over every level (none for an image whose
// usage admits no view, such as transfers alone). Its move from
// UNDEFINED to GENERAL is recorded into the current batch, which is begun when it is not.
[[nodiscard]] HardwareResult<GpuImage> create_image(const RendererDevice& device, Batches& batches,
                                                    const ImageShape& shape);
void destroy_image(const RendererDevice& device, GpuImage& image);

}  // namespace velmor::vulkan::renderer
