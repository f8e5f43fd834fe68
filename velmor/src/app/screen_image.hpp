// A picture of one emulated screen for the save-state thumbnails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "velmor-gpu/src/gpu_screens.hpp"

namespace velmor::core {
class System;
}

namespace velmor::app {

// RGBA rows from the top. With a pending read-back the buffer is empty until the hardware
// renderer's picture arrives; width and height are already the picture's.
struct ScreenImage {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<gpu::RenderedPicture> read_back;
};

// The hardware renderer's picture when it has one, else the framebuffer in guest memory.
// `right_eye`: the top screen's second eye.
[[nodiscard]] ScreenImage capture_screen_image(core::System& system, bool bottom,
                                               bool right_eye = false);

}  // namespace velmor::app
