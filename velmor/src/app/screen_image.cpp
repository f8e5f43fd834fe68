/*
 * Asks the hardware renderer for the screen first and reads guest memory only when that gives
 * nothing; `read_back` tells the caller which of the two it got.
 */
#include "velmor/src/app/screen_image.hpp"

#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/framebuffer_format.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::app {

ScreenImage capture_screen_image(core::System& system, bool bottom, bool right_eye) {
  const core::LcdScreen screen = bottom ? core::LcdScreen::Bottom : core::LcdScreen::Top;
  if (std::optional<gpu::RenderedPicture> rendered =
          system.capture_screen_rendered(screen, right_eye)) {
    const std::uint32_t scale = system.gpu->scale;
    // The pixel pointer is set even though its vector is empty. The size follows the renderer's
    // scale: at scale 2 the bottom screen is 640 wide.
    return {std::make_shared<const std::vector<std::uint8_t>>(), (bottom ? 320u : 400u) * scale,
            core::LCD_HEIGHT * scale, rendered};
  }
  core::ScreenCapture capture = system.capture_screen_memory(screen, right_eye);
  return {std::move(capture.pixels), capture.width, capture.height, std::nullopt};
}

}  // namespace velmor::app
