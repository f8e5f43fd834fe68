// Vulkan's two-call list queries, repeated while the driver answers VK_INCOMPLETE.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <vector>

namespace velmor::present::vulkan {

// `query(count, items)` is the Vulkan call with its other arguments bound.
template <class T, class Query>
VkResult enumerate(std::vector<T>& out, Query query) {
  VkResult result = VK_INCOMPLETE;
  while (result == VK_INCOMPLETE) {
    std::uint32_t count = 0;
    result = query(&count, static_cast<T*>(nullptr));
    if (result != VK_SUCCESS) return result;
    out.resize(count);
    result = query(&count, out.data());
    out.resize(count);
  }
  return result;
}

}  // namespace velmor::present::vulkan
