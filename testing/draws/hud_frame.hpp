// A HUD frame for the software rasteriser end to end: a command list built here draws a quad
// textured with a 64 x 64 Rgb565 texture (one of the kinds the HUD layer's top-screen steps
// look for) into a 240 x 400 and a 240 x 320 colour buffer in VRAM; display transfers copy
// both to the screens. The screens are compared with pixels computed here, the top quad
// optionally moved along the screen's 240-pixel side as a HUD pass would move it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "velmor-gpu/src/gpu_job.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::testing {

class HudFrame {
 public:
  // The texture's one colour (Rgb565) and as the Rgb8 screens show it.
  static constexpr std::uint16_t TEXEL = 0xF81F;
  static constexpr std::uint32_t SHOWN = 0xFFFF00FF;
  // The top quad's corners in window pixels (y up), a quarter pixel off the pixel centres.
  static constexpr float TOP_X0 = 40.25F, TOP_Y0 = 60.25F, TOP_X1 = 100.75F, TOP_Y1 = 180.75F;

  // Maps VRAM and writes the texture, the vertices and the command list into it.
  explicit HudFrame(memory::GuestMemory& memory);

  // In order: both screens' framebuffers, the command list, the two display transfers.
  [[nodiscard]] std::vector<gpu::GpuCommand> commands() const;

  // Both screens against the computed ones, the top quad `shift` pixels further along x; a PNG
  // named <name><suffix> for each that differs.
  [[nodiscard]] ::testing::AssertionResult screens_match(float shift,
                                                         std::string_view suffix) const;

 private:
  memory::GuestMemory& memory_;
  std::uint32_t list_bytes_ = 0;
};

}  // namespace velmor::testing
