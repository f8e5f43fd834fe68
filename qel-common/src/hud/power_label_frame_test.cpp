// Folded frames' bottom-screen elements through the Gpu's commands: a test-built list draws a
// bright La4 element in the bottom screen's lower-left corner, the bottom chain queues it for
// the top image, and its queued draw, drawn into the top image here, lands at its place with
// its edge faded; the text label along its tail goes where VELMOR_POWER_LABEL sends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "testing/draws/corner_element.hpp"
#include "testing/draws/screen_pictures.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-gpu/src/transfer_state.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::hud {
namespace {

namespace mem = velmor::memory;

// VRAM offsets.
constexpr std::uint32_t ELEMENT_BOTTOM_BUFFER = 0x000000;  // 240 x 320 Rgba8
constexpr std::uint32_t ELEMENT_TOP_BUFFER = 0x100000;     // 240 x 400 Rgba8
constexpr std::uint32_t ELEMENT_TEXTURE = 0x200000;        // 32 x 32 La4
constexpr std::uint32_t ELEMENT_VERTICES = 0x210000;
constexpr std::uint32_t ELEMENT_LIST = 0x220000;
constexpr std::uint32_t ELEMENT_FILL = 0x204060FF;  // Rgba8 word, red in the high byte
using velmor::testing::CornerElement;
using ElementDraw = CornerElement::Draw;
constexpr ElementDraw CORNER = CornerElement::CORNER;
constexpr ElementDraw TEXT_LABEL = CornerElement::TEXT_LABEL;

class ElementFrame : public ::testing::Test {
 protected:
  ElementFrame() {
    memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    gpu.draw_path = std::make_unique<velmor::gpu::raster::SoftwareDrawPath>();
    auto layer = std::make_unique<GameHud>();
    hud = layer.get();
    gpu.hud = std::move(layer);
    std::fill_n(vram().begin() + ELEMENT_TEXTURE, 32 * 32, std::uint8_t{0xFF});
    // What the top screen's draws leave: the top image found.
    hud->state().top_target_known = 1;
    hud->state().top_target = {(mem::VRAM_BASE + ELEMENT_TOP_BUFFER) >> 3, 0, 240 | 399u << 12};
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
    velmor::gpu::raster::set_hud_scales(1, 1, true);
    for (const std::size_t flag :
         {velmor::gpu::FLAG_BOTTOM_TRANSFERS_OFF, velmor::gpu::FLAG_BOTTOM_TRANSFERS_NEEDED,
          velmor::gpu::FLAG_BOTTOM_HOLD_SINGLE}) {
      gpu.live->set_flag(flag, 1);
    }
  }

  std::span<std::uint8_t> vram() { return memory.physical().vram(); }
  void put_word(std::size_t at, std::uint32_t word) {
    for (std::size_t b = 0; b < 4; ++b) vram()[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  std::uint32_t top_word(std::uint32_t x, std::uint32_t y) {
    const std::size_t at =
        ELEMENT_TOP_BUFFER + 4 * velmor::gpu::raster::tiled_pixel_index(x, y, 240, 400);
    return vram()[at] | vram()[at + 1] << 8 | vram()[at + 2] << 16 |
           static_cast<std::uint32_t>(vram()[at + 3]) << 24;
  }

  void run_list(const ElementDraw& e) {
    const std::vector<std::uint8_t> vertices = CornerElement::vertices(e);
    std::ranges::copy(vertices, vram().begin() + ELEMENT_VERTICES);
    constexpr std::uint32_t vram = 0x18000000;
    const std::vector<std::uint32_t> words = CornerElement::command_list(
        e, {vram + ELEMENT_BOTTOM_BUFFER, vram + ELEMENT_TEXTURE, vram + ELEMENT_VERTICES});
    for (std::size_t k = 0; k < words.size(); ++k) put_word(ELEMENT_LIST + 4 * k, words[k]);
    const auto list_bytes = static_cast<std::uint32_t>(4 * words.size());
    velmor::testing::QuietHook hook;
    gpu.execute(velmor::testing::gpu_command(velmor::gpu::GpuCommandKind::CommandList,
                                             {mem::VRAM_BASE + ELEMENT_LIST, list_bytes}),
                context, hook);
  }

  mem::GuestMemory memory{0, 0x4000000};
  const velmor::gpu::MemoryContext context{memory, 0x14000000};
  velmor::gpu::Gpu gpu;
  GameHud* hud = nullptr;
};

TEST_F(ElementFrame, TheCornerElementIsQueuedAndDrawnAtItsPlaceInTheTopImageFadedAtItsEdge) {
  if (!velmor::gpu::raster::portraits())
    GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
  run_list(CORNER);
  const std::vector<DeferredDraw>& queued = hud->state().label_draws;
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].regs[0xFB], 0xE0000000u);

  for (std::uint32_t k = 0; k < 240 * 400 * 4; k += 4)
    put_word(ELEMENT_TOP_BUFFER + k, ELEMENT_FILL);
  const DeferredDraw draw = queued[0];
  hud->redraw(draw.regs, context, gpu, draw.vertices);

  std::uint32_t covered = 0;
  std::uint32_t wrong = 0;
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      const std::optional<std::uint32_t> element = CornerElement::top_word(x, y, ELEMENT_FILL);
      if (element) ++covered;
      const std::uint32_t want = element.value_or(ELEMENT_FILL);
      const std::uint32_t got = top_word(x, y);
      if (!CornerElement::close(got, want) && ++wrong <= 8) {
        ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(covered, CornerElement::COVERED);
}

// The text label along the tail its first part recorded: the switch, read as the draw comes,
// sends it to the element pass above the bar, to its own lift by default, or nowhere.
TEST_F(ElementFrame, TheSwitchSendsTheTextLabelAlongItsTailAboveTheBarToItsLiftOrNowhere) {
  if (!velmor::gpu::raster::portraits())
    GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
  struct Mode {
    const char* value;
    std::size_t queued, lifted;
  };
  for (const Mode& m : std::vector<Mode>{{nullptr, 0, 1}, {" above", 1, 0}, {"none", 0, 0}}) {
    SCOPED_TRACE(m.value == nullptr ? "unset" : m.value);
    const velmor::testing::ScopedEnv env("VELMOR_POWER_LABEL", m.value);
    HudState& s = hud->state();
    s.label_draws.clear();
    s.lifted_label_draws.clear();
    s.label_tail_seen = 1;
    s.label_tail_span = {40, 57};
    run_list(TEXT_LABEL);
    ASSERT_EQ(s.label_draws.size(), m.queued);
    EXPECT_EQ(s.lifted_label_draws.size(), m.lifted);
    if (m.queued == 0) continue;
    // Above the bar: the label's right end at 400 - 8, its row 105 at 240 - 24.
    const velmor::gpu::shader::OutputVertex& corner = s.label_draws[0].vertices[2];
    EXPECT_NEAR((corner.position[0] + 1) * 120, 216 + 0.46F * (56.75F - 105), 1e-3F);
    EXPECT_NEAR((corner.position[1] + 1) * 200, 392 + 0.46F * (230.75F - 320), 1e-3F);
  }
}

TEST_F(ElementFrame, TheFrameEndReleasesTheQueuesAndLooksForTheTailAfresh) {
  if (!velmor::gpu::raster::portraits())
    GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
  HudState& s = hud->state();
  s.label_tail_seen = 1;
  s.label_tail_span = {40, 57};
  run_list(TEXT_LABEL);
  run_list(CORNER);
  EXPECT_EQ(s.lifted_label_draws.size(), 1u);
  EXPECT_EQ(s.label_draws.size(), 1u);
  hud->end_frame(context, gpu);
  EXPECT_TRUE(s.label_draws.empty());
  EXPECT_TRUE(s.lifted_label_draws.empty());
  EXPECT_EQ(s.label_tail_seen, 0u);
  // A frame that drew nothing on the bottom screen keeps the mark.
  s.label_tail_seen = 1;
  hud->end_frame(context, gpu);
  EXPECT_EQ(s.label_tail_seen, 1u);
}

}  // namespace
}  // namespace qel::hud
