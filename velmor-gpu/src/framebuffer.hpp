// The description of one LCD framebuffer that the core works out from the screen registers;
// the GPU hands it to the renderer unchanged.
#pragma once

#include <cstdint>

namespace velmor::gpu {

struct FramebufferDesc {
  std::uint32_t address = 0;  // guest address of the shown buffer
  std::uint32_t width = 0;    // 400 for the top screen, 320 for the bottom
  std::uint32_t height = 0;   // 240
  std::uint32_t stride = 0;   // bytes per row
  std::uint32_t format = 0;   // the format word

  friend bool operator==(const FramebufferDesc&, const FramebufferDesc&) = default;
};

}  // namespace velmor::gpu
