// Memory types and mapped buffers.
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

#include <utility>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/device/memory_types.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Allocates memory for buffers and images, makes buffers on it, and keeps host and device views of
// mapped memory in step. Both buffer makers create the buffer first, since Vulkan states its
// memory needs only for an existing one, then allocate through allocate_memory and bind; host
// buffers are also mapped. When a later step fails, destroy_buffer takes back what was made before
// the error is returned.
constexpr VkMemoryPropertyFlags VISIBLE = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;

// Needs b.buffer and b.memory set, and leaves cleanup to the caller. b.mapped is set only once
// mapping succeeds, which is how destroy_buffer knows whether to unmap.
HardwareStatus bind_and_map(const RendererDevice& d, GpuBuffer& b) {
  if (const VkResult r = d.v10.vkBindBufferMemory(d.device, b.buffer, b.memory, 0);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("bind buffer memory", r));
  }
  void* mapped = nullptr;
  if (const VkResult r = d.v10.vkMapMemory(d.device, b.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("map memory", r));
  }
  b.mapped = static_cast<std::uint8_t*>(mapped);
  return {};
}

// A buffer without memory yet.
HardwareResult<GpuBuffer> create_unbacked_buffer(const RendererDevice& d, std::uint64_t size,
                                                 VkBufferUsageFlags usage) {
  auto info = device::vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  GpuBuffer b;
  b.size = size;
  if (const VkResult r = d.v10.vkCreateBuffer(d.device, &info, nullptr, &b.buffer);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("create a buffer", r));
  }
  return b;
}

}  // namespace

HardwareResult<DeviceMemory> allocate_memory(const RendererDevice& d, std::uint64_t size,
                                             std::uint32_t allowed_types,
                                             VkMemoryPropertyFlags required) {
  const auto type = device::find_memory_type(d.memory_properties, allowed_types, required);
  if (!type) return std::unexpected(std::string("no memory type fits"));
  auto info = device::vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  info.allocationSize = size;
  info.memoryTypeIndex = *type;
  DeviceMemory m;
  if (const VkResult r = d.v10.vkAllocateMemory(d.device, &info, nullptr, &m.memory);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("allocate memory", r));
  }
  // These are all the flags of the chosen type, which can be more than were required;
  // create_host_buffer reads coherence from them.
  m.flags = d.memory_properties.memoryTypes[*type].propertyFlags;
  return m;
}

HardwareResult<GpuBuffer> create_host_buffer(const RendererDevice& d, std::uint64_t size,
                                             VkBufferUsageFlags usage, bool prefer_cached) {
  VELMOR_TRY(GpuBuffer b, create_unbacked_buffer(d, size, usage));
  VkMemoryRequirements needs{};
  // needs.size can exceed the size asked for, so the allocation uses it while b.size keeps the
  // caller's number.
  d.v10.vkGetBufferMemoryRequirements(d.device, b.buffer, &needs);
  // Kept as a lambda so that coherent memory is allocated only when it is wanted, either at once
  // or as the fallback.
  const auto coherent = [&] {
    return allocate_memory(d, needs.size, needs.memoryTypeBits,
                           VISIBLE | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  };
  // Of the two tries only the second one's error is kept.
  auto memory = prefer_cached ? allocate_memory(d, needs.size, needs.memoryTypeBits,
                                                VISIBLE | VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
                              : coherent();
  // The second try follows both a missing cached type and a failed allocation from one.
  if (prefer_cached && !memory) memory = coherent();
  if (!memory) {
    destroy_buffer(d, b);
    return std::unexpected(std::move(memory.error()));
  }
  b.memory = memory->memory;
  // The cached try does not ask for HOST_COHERENT, so the chosen type decides: VISIBLE with CACHED
  // alone gives true, and with HOST_COHERENT added false.
  b.non_coherent = (memory->flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0;
  if (auto ready = bind_and_map(d, b); !ready) {
    destroy_buffer(d, b);
    return std::unexpected(std::move(ready.error()));
  }
  return b;
}

// The result keeps `mapped` null and `non_coherent` false, so flush_if_needed and
// invalidate_if_needed return at once for it.
HardwareResult<GpuBuffer> create_device_buffer(const RendererDevice& d, std::uint64_t size,
                                               VkBufferUsageFlags usage) {
  VELMOR_TRY(GpuBuffer b, create_unbacked_buffer(d, size, usage));
  VkMemoryRequirements needs{};
  d.v10.vkGetBufferMemoryRequirements(d.device, b.buffer, &needs);
  auto memory =
      allocate_memory(d, needs.size, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!memory) {
    destroy_buffer(d, b);
    return std::unexpected(std::move(memory.error()));
  }
  b.memory = memory->memory;
  if (const VkResult r = d.v10.vkBindBufferMemory(d.device, b.buffer, b.memory, 0);
      r != VK_SUCCESS) {
    destroy_buffer(d, b);
    return std::unexpected(device::vk_failure("bind buffer memory", r));
  }
  return b;
}

// Unmapping needs the memory still allocated, and the buffer goes before the memory bound to it.
// Null members are skipped, which lets the makers pass a half-made buffer. The device must have
// finished using it.
void destroy_buffer(const RendererDevice& d, GpuBuffer& b) {
  if (b.mapped) d.v10.vkUnmapMemory(d.device, b.memory);
  if (b.buffer) d.v10.vkDestroyBuffer(d.device, b.buffer, nullptr);
  if (b.memory) d.v10.vkFreeMemory(d.device, b.memory, nullptr);
  b = GpuBuffer{};
}

// Call after host writes and before submitting the work that reads them. The whole mapping is
// flushed, so no size needs rounding to the device's atom size.
HardwareStatus flush_if_needed(const RendererDevice& d, const GpuBuffer& buffer) {
  if (!buffer.non_coherent) return {};
  auto range = device::vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
  range.memory = buffer.memory;
  range.size = VK_WHOLE_SIZE;
  if (const VkResult r = d.v10.vkFlushMappedMemoryRanges(d.device, 1, &range); r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("flush memory", r));
  }
  return {};
}

// Call once the device's writes have completed and before the host reads. Host writes to this
// memory must have been flushed earlier, since invalidating unflushed ones leaves the contents
// undefined.
HardwareStatus invalidate_if_needed(const RendererDevice& d, const GpuBuffer& buffer) {
  if (!buffer.non_coherent) return {};
  auto range = device::vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
  range.memory = buffer.memory;
  range.size = VK_WHOLE_SIZE;
  if (const VkResult r = d.v10.vkInvalidateMappedMemoryRanges(d.device, 1, &range);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("invalidate memory", r));
  }
  return {};
}

}  // namespace velmor::vulkan::renderer
