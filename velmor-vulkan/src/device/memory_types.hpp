// The choice of a memory type among those a resource allows.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>

namespace velmor::vulkan::device {

// The first memory type among the allowed bits with every wanted flag.
[[nodiscard]] std::optional<std::uint32_t> find_memory_type(
    const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t allowed,
    VkMemoryPropertyFlags wanted);

}  // namespace velmor::vulkan::device
