// The shared context's teardown.
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::gpu {

VulkanContext::~VulkanContext() {
  // Nothing may still run on the device when it goes; the instance outlives its device, and
  // the library the functions live in outlives both.
  if (device != VK_NULL_HANDLE) {
    if (queue_lock) {
      std::lock_guard lock(*queue_lock);
      v10.vkDeviceWaitIdle(device);
    } else {
      v10.vkDeviceWaitIdle(device);
    }
    v10.vkDestroyDevice(device, nullptr);
  }
  if (instance.handle != VK_NULL_HANDLE) instance.v10.vkDestroyInstance(instance.handle, nullptr);
  entry.library.reset();
  queue_lock.reset();
}

}  // namespace velmor::gpu
