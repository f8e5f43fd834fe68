// Buffers in host-visible, coherent memory that stay mapped for their life, and the memory-type
// choice behind them.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/device/vulkan_functions.hpp"

namespace velmor::gpu::backend::vulkan {

struct MappedBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint8_t* mapped = nullptr;
  VkDeviceSize mapped_size = 0;
};

// The texts of a mapped buffer's failed steps: each but `no_memory` is followed by the
// Vulkan result.
struct MappedBufferTexts {
  const char* create;
  const char* no_memory;
  const char* allocate;
  const char* bind;
  const char* map;
};

// The first memory type among the allowed bits with every wanted flag.
[[nodiscard]] std::optional<std::uint32_t> find_memory_type(
    const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t allowed,
    VkMemoryPropertyFlags wanted);

// Memory of the first type with the properties that the requirements allow; `memory` stays
// null on failure.
[[nodiscard]] base::Status<std::string> allocate_memory(
    const device::DeviceFunctions10& f, VkDevice device,
    const VkPhysicalDeviceMemoryProperties& properties, const VkMemoryRequirements& needs,
    VkMemoryPropertyFlags wanted, const char* none, const char* step, VkDeviceMemory& memory);

// An exclusive buffer of `size` bytes bound at offset 0 to host-visible, coherent memory, mapped
// whole. On failure `out` holds what was made, for destroy_mapped_buffer.
[[nodiscard]] base::Status<std::string> make_mapped_buffer(
    const device::DeviceFunctions10& f, VkDevice device,
    const VkPhysicalDeviceMemoryProperties& properties, VkDeviceSize size, VkBufferUsageFlags usage,
    const MappedBufferTexts& texts, MappedBuffer& out);

// Unmaps, destroys and frees what the record holds; the record is left empty.
void destroy_mapped_buffer(const device::DeviceFunctions10& f, VkDevice device, MappedBuffer& b);

}  // namespace velmor::gpu::backend::vulkan
