// Synchronisation validation for the Vulkan instances made while one of these lives. The
// layer reads VK_LAYER_ENABLES at every instance it makes; this is its form of
// `khronos_validation.validate_sync`.
#pragma once

#include <dlfcn.h>

#include "testing/fixtures/scoped_env.hpp"

namespace velmor::testing::vulkan {

class SyncValidation {
 public:
  SyncValidation() {
    // The layer stays mapped after the loader lets it go, so leak reports can name it.
    static void* const layer =
        dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    (void)layer;
  }

 private:
  ScopedEnv enables_{"VK_LAYER_ENABLES",
                     "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"};
};

}  // namespace velmor::testing::vulkan
