// Device memory of the renderer: the memory-type choice and host-visible buffers that stay
// mapped for their whole life.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/renderer/renderer_device.hpp"

namespace velmor::vulkan::renderer {

template <class T>
using HardwareResult = base::Result<T, std::string>;
using HardwareStatus = base::Status<std::string>;

struct GpuBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t size = 0;  // as asked
  std::uint8_t* mapped = nullptr;
  // The memory lacks HOST_COHERENT: its users flush their writes and invalidate before reads.
  bool non_coherent = false;
};

struct DeviceMemory {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkMemoryPropertyFlags flags = 0;  // of the chosen type
};

// Memory of the first type that the allowed bits name and that has every required flag. Only
// that type is tried: its failure is the answer.
[[nodiscard]] HardwareResult<DeviceMemory> allocate_memory(const RendererDevice& device,
                                                           std::uint64_t size,
                                                           std::uint32_t allowed_types,
                                                           VkMemoryPropertyFlags required);

// A buffer mapped whole; with prefer_cached, host-cached memory when there is some, else
// coherent memory.
[[nodiscard]] HardwareResult<GpuBuffer> create_host_buffer(const RendererDevice& device,
                                                           std::uint64_t size,
                                                           VkBufferUsageFlags usage,
                                                           bool prefer_cached);
// A buffer in DEVICE_LOCAL memory, not mapped.
[[nodiscard]] HardwareResult<GpuBuffer> create_device_buffer(const RendererDevice& device,
                                                             std::uint64_t size,
                                                             VkBufferUsageFlags usage);
// Host writes made visible to the device, for memory without HOST_COHERENT.
[[nodiscard]] HardwareStatus flush_if_needed(const RendererDevice& device, const GpuBuffer& buffer);
// Device writes made visible to the host, for memory without HOST_COHERENT.
[[nodiscard]] HardwareStatus invalidate_if_needed(const RendererDevice& device,
                                                  const GpuBuffer& buffer);
// Unmaps, destroys and frees; the record is left empty.
void destroy_buffer(const RendererDevice& device, GpuBuffer& buffer);

}  // namespace velmor::vulkan::renderer
