// Vulkan drivers kept mapped in the sanitizer build, so that leak reports can name them.
#pragma once

namespace velmor::vulkan::device {

// After an instance is made: in the AddressSanitizer build every loaded Vulkan driver
// ("libvulkan_*") gets one more reference, so the loader's unload at the instance's end leaves
// it mapped and the leak check at exit still knows its frames (lavapipe keeps an allocation past
// its instance, which the suppressions name). Elsewhere nothing.
void keep_drivers_mapped();

}  // namespace velmor::vulkan::device
