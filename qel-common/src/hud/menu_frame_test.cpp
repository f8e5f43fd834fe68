// The bottom patches over a whole frame of the Gpu's commands: the top-screen draws that tell
// the file-select or solo-hub scene, then the bottom draws, which the patch lays over the key.
#include "testing/draws/menu_frame.hpp"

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
using velmor::testing::MenuFrame;

constexpr std::uint32_t MENU_LIST = 0x380000;  // VRAM offset of the command list

// Each scene gets its own memory, Gpu and layer, so no scene flag or mark carries over from file
// select to solo hub. The frame runs as commands through the Gpu, and the result is read back from
// the transferred bottom screen.
TEST(MenuFrameRun, TheBottomElementsLieOverTheKeyAtTheirMoves) {
  for (const MenuFrame::Scene scene : {MenuFrame::Scene::FileSelect, MenuFrame::Scene::SoloHub}) {
    const bool file_select = scene == MenuFrame::Scene::FileSelect;
    SCOPED_TRACE(file_select ? "file select" : "solo hub");
    const MenuFrame frame(scene);
    mem::GuestMemory memory{0, 0x4000000};
    memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    std::span<std::uint8_t> vram = memory.physical().vram();
    // Stores a word low byte first, whatever the host's byte order; the read-back loop joins the
    // bytes in the same order.
    const auto put_word = [&vram](std::size_t at, std::uint32_t word) {
      for (std::size_t b = 0; b < 4; ++b) vram[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
    };
    velmor::gpu::Gpu gpu;
    gpu.draw_path = std::make_unique<velmor::gpu::raster::SoftwareDrawPath>();
    auto layer = std::make_unique<GameHud>();
    // The reference is taken before the pointer moves into the Gpu. The object itself stays where
    // it is, so its state can still be read after the frame, as long as the Gpu keeps the layer.
    GameHud& hud = *layer;
    gpu.hud = std::move(layer);
    for (const auto& [offset, bytes] : frame.blobs()) {
      std::copy(bytes.begin(), bytes.end(), vram.begin() + offset);
    }
    const std::vector<std::uint32_t> words = frame.command_list();
    for (std::size_t k = 0; k < words.size(); ++k) put_word(MENU_LIST + 4 * k, words[k]);
    // The buffer starts as the fill word, so a spot that no draw covers has a value the expected
    // picture can account for.
    for (std::uint32_t k = 0; k < MenuFrame::BOTTOM_BUFFER_BYTES; k += 4) {
      put_word(MenuFrame::BOTTOM_BUFFER + k, MenuFrame::FILL);
    }

    using velmor::testing::gpu_command;
    // Width in the low half, height in the high half. The transfer takes this word for both of its
    // sizes, so source and output are equally large.
    const std::uint32_t size = MenuFrame::WIDTH | MenuFrame::HEIGHT << 16;
    const auto list_bytes = static_cast<std::uint32_t>(4 * words.size());
    velmor::testing::QuietHook hook;
    const velmor::gpu::MemoryContext context{memory, 0x14000000};
    // The list has to run before the transfer, which carries the bottom buffer to the bottom
    // screen; the other way round the screen would show only the fill.
    for (const velmor::gpu::GpuCommand& c :
         {gpu_command(velmor::gpu::GpuCommandKind::CommandList,
                      {mem::VRAM_BASE + MENU_LIST, list_bytes}),
          gpu_command(velmor::gpu::GpuCommandKind::DisplayTransfer,
                      {mem::VRAM_BASE + MenuFrame::BOTTOM_BUFFER,
                       mem::VRAM_BASE + MenuFrame::BOTTOM_SCREEN, size, size, 0})}) {
      gpu.execute(c, context, hook);
    }
    std::vector<std::uint32_t> screen(std::size_t{MenuFrame::WIDTH} * MenuFrame::HEIGHT);
    for (std::size_t i = 0; i < screen.size(); ++i) {
      const std::size_t at = MenuFrame::BOTTOM_SCREEN + 4 * i;
      // The top byte is widened to unsigned before its shift by 24, since 0x80 or more would
      // otherwise reach the sign bit of an int.
      screen[i] = vram[at] | vram[at + 1] << 8 | vram[at + 2] << 16 |
                  static_cast<std::uint32_t>(vram[at + 3]) << 24;
    }
    // With VELMOR_PORTRAITS=0 no draw reaches the layer: each is drawn where the list puts it.
    const bool laid_out = velmor::gpu::raster::portraits();
    EXPECT_TRUE(MenuFrame::screen_equals(screen, frame.bottom_screen(laid_out),
                                         std::string(file_select ? "file_select" : "solo_hub") +
                                             (laid_out ? "_laid_out" : "_as_drawn")));
    // The flag must outlast the last command when the draws went through the layer, and keep its
    // initial zero when they did not.
    EXPECT_EQ(file_select ? hud.state().scene_file_select : hud.state().scene_solo_hub,
              laid_out ? 1 : 0);
  }
}

}  // namespace
}  // namespace qel::hud
