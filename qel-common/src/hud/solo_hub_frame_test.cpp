// The solo hub's top screen over a whole frame of the Gpu's commands: the three draws that tell
// the scene, then the panel and the corner element. The scene turns on at the third draw and
// its pass moves the panel and drops the corner element.
#include "testing/draws/solo_hub_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "testing/draws/screen_pictures.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::hud {
namespace {

namespace mem = velmor::memory;
using velmor::testing::SoloHubFrame;

constexpr std::uint32_t SOLO_HUB_LIST = 0x380000;  // VRAM offset of the command list

TEST(SoloHubFrameRun, ThePanelIsLaidOutAndTheCornerElementDropped) {
  mem::GuestMemory memory{0, 0x4000000};
  memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
             mem::MemoryKind::Io);
  std::span<std::uint8_t> vram = memory.physical().vram();
  const auto put_word = [&vram](std::size_t at, std::uint32_t word) {
    for (std::size_t b = 0; b < 4; ++b) vram[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
  };
  velmor::gpu::Gpu gpu;
  gpu.draw_path = std::make_unique<velmor::gpu::raster::SoftwareDrawPath>();
  auto layer = std::make_unique<GameHud>();
  GameHud& hud = *layer;
  gpu.hud = std::move(layer);
  for (const auto& [offset, bytes] : SoloHubFrame::blobs()) {
    std::copy(bytes.begin(), bytes.end(), vram.begin() + offset);
  }
  const std::vector<std::uint32_t> words = SoloHubFrame::command_list();
  for (std::size_t k = 0; k < words.size(); ++k) put_word(SOLO_HUB_LIST + 4 * k, words[k]);
  for (std::uint32_t k = 0; k < SoloHubFrame::TOP_BUFFER_BYTES; k += 4) {
    put_word(SoloHubFrame::TOP_BUFFER + k, SoloHubFrame::FILL);
  }

  using velmor::testing::gpu_command;
  const std::uint32_t size = SoloHubFrame::WIDTH | SoloHubFrame::HEIGHT << 16;
  const auto list_bytes = static_cast<std::uint32_t>(4 * words.size());
  velmor::testing::QuietHook hook;
  const velmor::gpu::MemoryContext context{memory, 0x14000000};
  for (const velmor::gpu::GpuCommand& c :
       {gpu_command(velmor::gpu::GpuCommandKind::CommandList,
                    {mem::VRAM_BASE + SOLO_HUB_LIST, list_bytes}),
        gpu_command(velmor::gpu::GpuCommandKind::DisplayTransfer,
                    {mem::VRAM_BASE + SoloHubFrame::TOP_BUFFER,
                     mem::VRAM_BASE + SoloHubFrame::TOP_SCREEN, size, size, 0})}) {
    gpu.execute(c, context, hook);
  }
  std::vector<std::uint32_t> screen(std::size_t{SoloHubFrame::WIDTH} * SoloHubFrame::HEIGHT);
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const std::size_t at = SoloHubFrame::TOP_SCREEN + 4 * i;
    screen[i] = vram[at] | vram[at + 1] << 8 | vram[at + 2] << 16 |
                static_cast<std::uint32_t>(vram[at + 3]) << 24;
  }
  // With VELMOR_PORTRAITS=0 no draw reaches the layer: both are drawn where the list puts them.
  const bool laid_out = velmor::gpu::raster::portraits();
  EXPECT_TRUE(SoloHubFrame::screen_equals(screen, SoloHubFrame::top_screen(laid_out),
                                          laid_out ? "solo_hub_laid_out" : "solo_hub_as_drawn"));
  EXPECT_EQ(hud.state().scene_solo_hub, laid_out ? 1 : 0);
}

}  // namespace
}  // namespace qel::hud
