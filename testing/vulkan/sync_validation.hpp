// Synchronisation validation for the Vulkan instances made while one of these lives. The
// layer reads VK_LAYER_ENABLES at every instance it makes; this is its form of
// `khronos_validation.validate_sync`.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velmor::testing::vulkan {

class SyncValidation {
 public:
  SyncValidation() {
    // The layer stays mapped after the loader lets it go, so leak reports can name it.
    static void* const layer = dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    (void)layer;
    if (const char* old = std::getenv(ENABLES)) old_ = old;
    setenv(ENABLES, "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
  }
  SyncValidation(const SyncValidation&) = delete;
  SyncValidation& operator=(const SyncValidation&) = delete;
  ~SyncValidation() {
    if (old_) {
      setenv(ENABLES, old_->c_str(), 1);
    } else {
      unsetenv(ENABLES);
    }
  }

 private:
  static constexpr const char* ENABLES = "VK_LAYER_ENABLES";
  std::optional<std::string> old_;
};

}  // namespace velmor::testing::vulkan
