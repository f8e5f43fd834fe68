// One test frame for the software rasteriser end to end: a command list built here uploads a
// vertex program, a 32 x 32 texture's set-up, a lighting table and a light, and draws one
// textured, lit triangle into a 240 x 400 and a 240 x 320 colour buffer in VRAM; display
// transfers then copy both to the screens. The screens are read back as pictures and compared
// with pixels computed here: pixel centres inside the triangle, nearest texels at w = 1, times
// the light's factor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "testing/gpu/quiet_hud.hpp"
#include "testing/pictures/pictures.hpp"
#include "velmor-gpu/src/gpu_job.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::gpu {
class Gpu;
}

namespace velmor::testing {

// Takes no draw over; counts the frame ends it is called for.
class FrameEndCounter final : public velmor::testing::QuietHud {
 public:
  void end_frame(const gpu::MemoryContext&, gpu::Gpu&) override { ++frame_ends; }

  int frame_ends = 0;
};

class LitFrame {
 public:
  // The guest base of VRAM, which the frame maps.
  static constexpr std::uint32_t GUEST_VRAM = 0x1F000000;

  // Maps VRAM and writes the texture, the vertices and the command list into it.
  explicit LitFrame(memory::GuestMemory& memory);

  // A Gpu ready for the frame: the software draw path and a frame-end counter as its HUD layer.
  [[nodiscard]] static std::unique_ptr<gpu::Gpu> make_gpu(FrameEndCounter*& counter);

  // In order: both screens' framebuffers, the command list, the two display transfers.
  [[nodiscard]] std::vector<gpu::GpuCommand> commands() const;

  // Both screens against the computed pictures; a PNG named <name><suffix> for each that
  // differs (or for both, with VELMOR_WRITE_PICTURES set).
  [[nodiscard]] ::testing::AssertionResult screens_match(std::string_view suffix) const;
  // The same with every channel within `tolerance` on all but a `strays` share of the pixels,
  // for pictures the host GPU rasterised.
  [[nodiscard]] ::testing::AssertionResult screens_within(std::string_view suffix, int tolerance,
                                                          double strays) const;

  // A screen as the front end hands it to a presenter: RGBA rows from the top, 400 (top) or
  // 320 (bottom) pixels wide and 240 high.
  [[nodiscard]] std::vector<std::uint8_t> screen_rgba(bool bottom) const;

  // The triangles drawn by the frame's list.
  static constexpr int DRAWS = 2;

 private:
  memory::GuestMemory& memory_;
  std::uint32_t list_bytes_ = 0;
};

}  // namespace velmor::testing
