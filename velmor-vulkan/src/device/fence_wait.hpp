// The bound of every fence wait on the device.
#pragma once

#include <chrono>

namespace velmor::vulkan::device {

// A GPU that stops answering must not hang the program: fence waits end after this.
inline constexpr std::chrono::nanoseconds FENCE_WAIT_LIMIT = std::chrono::seconds(10);

}  // namespace velmor::vulkan::device
