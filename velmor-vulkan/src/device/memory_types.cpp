// The memory-type walk, in index order.
#include "velmor-vulkan/src/device/memory_types.hpp"

#include <algorithm>

namespace velmor::vulkan::device {

// Walks the types in index order and returns the first that is allowed and has every wanted flag,
// or nullopt. Capping the count at VK_MAX_MEMORY_TYPES, 32, keeps both the array index and the
// shift in range.
std::optional<std::uint32_t> find_memory_type(const VkPhysicalDeviceMemoryProperties& properties,
                                              std::uint32_t allowed, VkMemoryPropertyFlags wanted) {
  const std::uint32_t count =
      std::min<std::uint32_t>(properties.memoryTypeCount, VK_MAX_MEMORY_TYPES);
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((allowed & (1U << i)) == 0) continue;
    if ((properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return std::nullopt;
}

}  // namespace velmor::vulkan::device
