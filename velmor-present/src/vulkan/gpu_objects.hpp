// Buffers and images with memory of their own, made step by step, each step failing with the
// caller's own text. A failure destroys what the call made.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::present::vulkan {

struct GpuObjectDevice {
  const velmor::vulkan::device::DeviceFunctions10* functions = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  const VkPhysicalDeviceMemoryProperties* memory_properties = nullptr;
};

// A buffer in host-visible, host-coherent memory, mapped whole for its life.
struct MappedBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint8_t* mapped = nullptr;
  VkDeviceSize mapped_size = 0;
};

// The texts of the steps: creating, no suitable memory type (a plain text), allocating,
// binding, and mapping the buffer or making the image's view.
struct GpuObjectSteps {
  const char* create;
  const char* no_memory;
  const char* allocate;
  const char* bind;
  const char* last;
};

[[nodiscard]] base::Result<MappedBuffer, std::string> create_mapped_buffer(
    const GpuObjectDevice& device, VkDeviceSize size, VkBufferUsageFlags usage,
    const GpuObjectSteps& steps);
// Unmaps, destroys and frees; the record is left empty.
void destroy_mapped_buffer(const GpuObjectDevice& device, MappedBuffer& buffer);

// A 2D R8G8B8A8_UNORM image in device-local memory, one level and layer, optimal tiling, by
// default for transfers into it and sampling, in the undefined layout; and its view.
struct SampledImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

[[nodiscard]] base::Result<SampledImage, std::string> create_sampled_image(
    const GpuObjectDevice& device, std::uint32_t width, std::uint32_t height,
    const GpuObjectSteps& steps,
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
void destroy_sampled_image(const GpuObjectDevice& device, SampledImage& image);

// A layout change of a colour image's level 0, layer 0, on one queue family.
[[nodiscard]] VkImageMemoryBarrier image_barrier(VkImage image, VkAccessFlags from_access,
                                                 VkAccessFlags to_access, VkImageLayout from_layout,
                                                 VkImageLayout to_layout);

}  // namespace velmor::present::vulkan
