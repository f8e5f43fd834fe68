// The Vulkan presenter as window creation meets it. Until the Vulkan screen presenter
// arrives, making one fails, so the window falls back to OpenGL.
#pragma once

#include <cstdint>
#include <memory>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/backend/native_window.hpp"
#include "velmor-gpu/src/backend/present_error.hpp"

namespace velmor::present {

class VulkanPresenter {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<VulkanPresenter>, gpu::backend::PresentError>
  create(const gpu::backend::NativeWindow& window, std::uint32_t width, std::uint32_t height);

  // Takes effect at the next present, with the swapchain rebuilt.
  void set_vsync(bool on);
  [[nodiscard]] bool vsync() const { return vsync_; }

 private:
  VulkanPresenter() = default;
  bool vsync_ = true;
};

}  // namespace velmor::present
