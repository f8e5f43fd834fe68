// The HUD layer over a whole frame of the Gpu's commands: glyph rows drawn into a 512 x 128 text
// picture and shown on the top screen's right column as two quads, and a flat HUD quad. With the
// fold flags off the frame stays as drawn; on, each line's piece is centred and narrowed over its
// shadow and the flat quad scaled about its corner.
#include "testing/draws/text_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "testing/draws/screen_pictures.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/transfer_state.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::hud {
namespace {

namespace mem = velmor::memory;
using velmor::testing::TextFrame;

constexpr std::uint32_t LIST = 0x380000;  // VRAM offset of the command list

class TextFrameRun : public ::testing::Test {
 protected:
  TextFrameRun() {
    memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    gpu.draw_path = std::make_unique<velmor::gpu::raster::SoftwareDrawPath>();
    gpu.hud = std::make_unique<GameHud>();
    for (const auto& [offset, bytes] : TextFrame::blobs()) {
      std::copy(bytes.begin(), bytes.end(), vram().begin() + offset);
    }
    const std::vector<std::uint32_t> words = TextFrame::command_list();
    for (std::size_t k = 0; k < words.size(); ++k) put_word(LIST + 4 * k, words[k]);
    list_bytes = static_cast<std::uint32_t>(4 * words.size());
  }
  ~TextFrameRun() override {
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
    velmor::gpu::raster::set_hud_scales(1, 1, true);
  }

  std::span<std::uint8_t> vram() { return memory.physical().vram(); }
  void put_word(std::size_t at, std::uint32_t word) {
    for (std::size_t b = 0; b < 4; ++b) vram()[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }

  // The fills, the list and the top buffer's transfer to the top screen; its words.
  std::vector<std::uint32_t> run_frame() {
    for (std::uint32_t k = 0; k < TextFrame::TOP_BUFFER_BYTES; k += 4) {
      put_word(TextFrame::TOP_BUFFER + k, TextFrame::FILL);
    }
    std::fill_n(vram().begin() + TextFrame::TEXT_PICTURE, TextFrame::TEXT_PICTURE_BYTES, 0);
    using velmor::testing::gpu_command;
    const std::uint32_t screen = mem::VRAM_BASE + TextFrame::TOP_SCREEN;
    const std::uint32_t size = 240 | 400u << 16;
    velmor::testing::QuietHook hook;
    const velmor::gpu::MemoryContext context{memory, 0x14000000};
    for (const velmor::gpu::GpuCommand& c :
         {gpu_command(velmor::gpu::GpuCommandKind::SetFramebuffer, {0, 0, screen, 0, 240 * 4, 0}),
          gpu_command(velmor::gpu::GpuCommandKind::CommandList,
                      {mem::VRAM_BASE + LIST, list_bytes}),
          gpu_command(velmor::gpu::GpuCommandKind::DisplayTransfer,
                      {mem::VRAM_BASE + TextFrame::TOP_BUFFER, screen, size, size, 0})}) {
      gpu.execute(c, context, hook);
    }
    std::vector<std::uint32_t> words(240 * 400);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::size_t at = TextFrame::TOP_SCREEN + 4 * i;
      words[i] = vram()[at] | vram()[at + 1] << 8 | vram()[at + 2] << 16 |
                 static_cast<std::uint32_t>(vram()[at + 3]) << 24;
    }
    return words;
  }

  mem::GuestMemory memory{0, 0x4000000};
  velmor::gpu::Gpu gpu;
  std::uint32_t list_bytes = 0;
};

TEST_F(TextFrameRun, TheLinesAreCentredAndNarrowedOverTheirShadowAndTheFlatHudHalved) {
  velmor::gpu::raster::set_hud_aspect(2.5F, 2.5F);
  velmor::gpu::raster::set_hud_scales(0.5F, 1, true);
  std::vector<std::uint32_t> want;
  ASSERT_TRUE(TextFrame::top_screen(std::nullopt, want));
  EXPECT_TRUE(TextFrame::top_screen_equals(run_frame(), want, "text_frame_as_drawn"));

  // The game mode's fold flags.
  for (const std::size_t flag :
       {velmor::gpu::FLAG_BOTTOM_TRANSFERS_OFF, velmor::gpu::FLAG_BOTTOM_TRANSFERS_NEEDED,
        velmor::gpu::FLAG_BOTTOM_HOLD_SINGLE}) {
    gpu.live->set_flag(flag, 1);
  }
  ASSERT_TRUE(TextFrame::top_screen(TextFrame::Moved{1.6666666F / 2.5F, 0.5F}, want));
  EXPECT_TRUE(TextFrame::top_screen_equals(run_frame(), want, "text_frame_moved"));
}

}  // namespace
}  // namespace qel::hud
