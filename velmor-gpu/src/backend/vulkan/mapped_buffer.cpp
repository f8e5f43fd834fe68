// Mapped host buffers and memory-type choice.
#include "velmor-gpu/src/backend/vulkan/mapped_buffer.hpp"

#include <algorithm>

#include "velmor-gpu/src/backend/vulkan/vulkan_log.hpp"

namespace velmor::gpu::backend::vulkan {

// Makes Vulkan buffers that the CPU can write through a lasting pointer, and picks the memory
// behind them. Creation runs in a fixed order: buffer, its memory requirements, allocation, bind,
// map. It stops at the first failure and leaves the handles made so far in the caller's record.
// The caller then passes that record to the destroy function, which tells from the null fields
// what there is to release.
std::optional<std::uint32_t> find_memory_type(const VkPhysicalDeviceMemoryProperties& properties,
                                              std::uint32_t allowed, VkMemoryPropertyFlags wanted) {
  // The bound keeps `i` inside the `memoryTypes` array and below 32, where the shift of `1U` is
  // still defined.
  const std::uint32_t count =
      std::min<std::uint32_t>(properties.memoryTypeCount, VK_MAX_MEMORY_TYPES);
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((allowed & (1U << i)) == 0) continue;
    // Extra flags do no harm, but a missing one rules the type out: with 0x6 wanted, a type with
    // 0xE matches and one with 0x2 does not.
    if ((properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return std::nullopt;
}

base::Status<std::string> allocate_memory(const device::DeviceFunctions10& f, VkDevice device,
                                          const VkPhysicalDeviceMemoryProperties& properties,
                                          const VkMemoryRequirements& needs,
                                          VkMemoryPropertyFlags wanted, const char* none,
                                          const char* step, VkDeviceMemory& memory) {
  const auto type = find_memory_type(properties, needs.memoryTypeBits, wanted);
  if (!type) return std::unexpected(std::string(none));
  auto allocate = device::vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = *type;
  if (const VkResult r = f.vkAllocateMemory(device, &allocate, nullptr, &memory); r != VK_SUCCESS) {
    // A failed call may leave the handle undefined, and clean-up frees whatever is not null.
    memory = VK_NULL_HANDLE;
    return std::unexpected(step_failure(step, r));
  }
  return {};
}

base::Status<std::string> make_mapped_buffer(const device::DeviceFunctions10& f, VkDevice device,
                                             const VkPhysicalDeviceMemoryProperties& properties,
                                             VkDeviceSize size, VkBufferUsageFlags usage,
                                             const MappedBufferTexts& texts, MappedBuffer& out) {
  auto info = device::vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (const VkResult r = f.vkCreateBuffer(device, &info, nullptr, &out.buffer); r != VK_SUCCESS) {
    out.buffer = VK_NULL_HANDLE;
    return std::unexpected(step_failure(texts.create, r));
  }
  VkMemoryRequirements needs{};
  f.vkGetBufferMemoryRequirements(device, out.buffer, &needs);
  VELMOR_TRY_STATUS(
      allocate_memory(f, device, properties, needs,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                      texts.no_memory, texts.allocate, out.memory));
  // The memory serves this buffer alone, so offset 0 meets any alignment the requirements name.
  if (const VkResult r = f.vkBindBufferMemory(device, out.buffer, out.memory, 0); r != VK_SUCCESS) {
    return std::unexpected(step_failure(texts.bind, r));
  }
  void* mapped = nullptr;
  if (const VkResult r = f.vkMapMemory(device, out.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure(texts.map, r));
  }
  out.mapped = static_cast<std::uint8_t*>(mapped);
  // This is the allocation's size, which can be larger than the `size` asked for.
  out.mapped_size = needs.size;
  return {};
}

// Works on a half-made record as well as a full one, and a second call finds only nulls. The GPU
// must be done with the buffer. The buffer goes before the memory it is bound to.
void destroy_mapped_buffer(const device::DeviceFunctions10& f, VkDevice device, MappedBuffer& b) {
  if (b.mapped) f.vkUnmapMemory(device, b.memory);
  if (b.buffer) f.vkDestroyBuffer(device, b.buffer, nullptr);
  if (b.memory) f.vkFreeMemory(device, b.memory, nullptr);
  b = MappedBuffer{};
}

}  // namespace velmor::gpu::backend::vulkan
