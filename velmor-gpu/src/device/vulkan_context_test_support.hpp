// A context without instance or device, for tests of code that only hands contexts around.
#pragma once

#include <memory>

namespace velmor::gpu {
struct VulkanContext;
}

namespace velmor::gpu::device {

[[nodiscard]] std::shared_ptr<VulkanContext> empty_vulkan_context();

}  // namespace velmor::gpu::device
