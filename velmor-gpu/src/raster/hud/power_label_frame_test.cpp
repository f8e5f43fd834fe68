// Folded frames' bottom-screen elements through the Gpu's commands: a test-built list draws a
// bright La4 element in the bottom screen's lower-left corner, the bottom chain queues it for
// the top image, and its queued draw, drawn into the top image here, lands at its place with
// its edge faded; the text label along its tail goes where VELMOR_POWER_LABEL sends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "testing/draws/screen_pictures.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud/game_hud.hpp"
#include "velmor-gpu/src/raster/hud/pica_regs.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-gpu/src/transfer_state.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster::hud {
namespace {

namespace mem = velmor::memory;

// VRAM offsets.
constexpr std::uint32_t ELEMENT_BOTTOM_BUFFER = 0x000000;  // 240 x 320 Rgba8
constexpr std::uint32_t ELEMENT_TOP_BUFFER = 0x100000;     // 240 x 400 Rgba8
constexpr std::uint32_t ELEMENT_TEXTURE = 0x200000;        // 32 x 32 La4
constexpr std::uint32_t ELEMENT_VERTICES = 0x210000;
constexpr std::uint32_t ELEMENT_LIST = 0x220000;
constexpr std::uint32_t ELEMENT_FILL = 0x204060FF;  // Rgba8 word, red in the high byte
// A white element on the bottom screen: its texture, its rows (along 240) and its columns
// (along 320).
struct ElementDraw {
  std::uint32_t dims, format;
  float row_low, column_low, row_high, column_high;
};
constexpr float ROW_LOW = 224.25F;
constexpr float ROW_HIGH = 239.75F;
constexpr float COLUMN_LOW = 20.25F;
constexpr float COLUMN_HIGH = 60.25F;
// In the lower-left corner, La4.
constexpr ElementDraw CORNER{32u << 16 | 32, TEX_LA4, ROW_LOW, COLUMN_LOW, ROW_HIGH, COLUMN_HIGH};
// The 512 x 128 text picture's label on the right.
constexpr ElementDraw TEXT_LABEL{512u << 16 | 128, TEX_RGBA8, 40.25F, 120.25F, 56.75F, 230.75F};

std::uint32_t element_f24(float f) {
  return to_float24(f);
}

// Clip position then colour, four floats each, for the quad's two triangles.
std::vector<std::uint8_t> element_vertices(const ElementDraw& e) {
  std::vector<std::uint8_t> out;
  const auto put = [&out](float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  };
  const std::array<std::array<float, 2>, 6> corners{{{e.row_low, e.column_low},
                                                     {e.row_high, e.column_low},
                                                     {e.row_high, e.column_high},
                                                     {e.row_low, e.column_low},
                                                     {e.row_high, e.column_high},
                                                     {e.row_low, e.column_high}}};
  for (const auto& [row, column] : corners) {
    for (const float f : {row / 120 - 1, column / 160 - 1, -0.5F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F}) {
      put(f);
    }
  }
  return out;
}

// The bottom screen's element drawn in its vertex colour, stage 5 passing it through.
std::vector<std::uint32_t> element_list(const ElementDraw& e) {
  constexpr std::uint32_t vram = 0x18000000;
  velmor::testing::CommandListWriter list;
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, element_f24(1.0F) | 1u << 23);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  list.put(0x8F, 0);
  const velmor::testing::shader_asm::Assembled program =
      velmor::testing::shader_asm::assemble_or_die("mov o0, v0\nmov o0, v0\nmov o1, v1\nend\n");
  list.put(0x2CB, 0);
  for (const std::uint32_t w : program.program) list.put(0x2CC, w);
  list.put(0x2D5, 0);
  for (const std::uint32_t w : program.descriptors) list.put(0x2D6, w);
  // o0 the position, o1 the colour.
  list.put(0x4F, 2).put(0x50, 0x03020100).put(0x51, 0x0B0A0908).put(0x2BD, 3).put(0x24A, 1);
  list.put(0x200, (vram + ELEMENT_VERTICES) >> 3)
      .put(0x201, 0xF | 0xF << 4)
      .put(0x202, 1u << 28)
      .put(0x203, 0)
      .put(0x204, 0x10)
      .put(0x205, 32u << 16 | 2u << 28)
      .put(0x2BA, 1)
      .put(0x2BB, 0x10);
  list.put(0x11D, (vram + ELEMENT_BOTTOM_BUFFER) >> 3)
      .put(0x117, 0)
      .put(0x11E, 240 | 319u << 12)
      .put(0x41, element_f24(120))
      .put(0x43, element_f24(160))
      .put(0x68, 0)
      .put(0x80, 1)
      .put(0x82, e.dims)
      .put(0x85, (vram + ELEMENT_TEXTURE) >> 3)
      .put(0x8E, e.format)
      .put(0x83, 0)
      .put(0xC0, 0)
      .put(0xC1, 0)
      .put(0xC2, 0)
      .put(0xC4, 0)
      .put(0x100, 0x00E40000)
      .put(0x101, 0x10760000);
  list.put(0x228, 6).put(0x22A, 0).put(0x22E, 1);
  return list.words;
}

class ElementFrame : public ::testing::Test {
 protected:
  ElementFrame() {
    memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    gpu.draw_path = std::make_unique<SoftwareDrawPath>();
    auto layer = std::make_unique<GameHud>();
    hud = layer.get();
    gpu.hud = std::move(layer);
    std::fill_n(vram().begin() + ELEMENT_TEXTURE, 32 * 32, std::uint8_t{0xFF});
    // What the top screen's draws leave: the top image found.
    hud->state().top_target_known = 1;
    hud->state().top_target = {(mem::VRAM_BASE + ELEMENT_TOP_BUFFER) >> 3, 0, 240 | 399u << 12};
    set_hud_aspect(HUD_ASPECT_DEFAULT, HUD_ASPECT_DEFAULT);
    set_hud_scales(1, 1, true);
    for (const std::size_t flag :
         {FLAG_BOTTOM_TRANSFERS_OFF, FLAG_BOTTOM_TRANSFERS_NEEDED, FLAG_BOTTOM_HOLD_SINGLE}) {
      gpu.live->set_flag(flag, 1);
    }
  }

  std::span<std::uint8_t> vram() { return memory.physical().vram(); }
  void put_word(std::size_t at, std::uint32_t word) {
    for (std::size_t b = 0; b < 4; ++b) vram()[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  std::uint32_t top_word(std::uint32_t x, std::uint32_t y) {
    const std::size_t at = ELEMENT_TOP_BUFFER + 4 * tiled_pixel_index(x, y, 240, 400);
    return vram()[at] | vram()[at + 1] << 8 | vram()[at + 2] << 16 |
           static_cast<std::uint32_t>(vram()[at + 3]) << 24;
  }

  void run_list(const ElementDraw& e) {
    const std::vector<std::uint8_t> vertices = element_vertices(e);
    std::ranges::copy(vertices, vram().begin() + ELEMENT_VERTICES);
    const std::vector<std::uint32_t> words = element_list(e);
    for (std::size_t k = 0; k < words.size(); ++k) put_word(ELEMENT_LIST + 4 * k, words[k]);
    const auto list_bytes = static_cast<std::uint32_t>(4 * words.size());
    velmor::testing::QuietHook hook;
    gpu.execute(velmor::testing::gpu_command(GpuCommandKind::CommandList,
                                             {mem::VRAM_BASE + ELEMENT_LIST, list_bytes}),
                context, hook);
  }

  mem::GuestMemory memory{0, 0x4000000};
  const MemoryContext context{memory, 0x14000000};
  Gpu gpu;
  GameHud* hud = nullptr;
};

TEST_F(ElementFrame, TheCornerElementIsQueuedAndDrawnAtItsPlaceInTheTopImageFadedAtItsEdge) {
  if (!portraits()) GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
  run_list(CORNER);
  const std::vector<DeferredDraw>& queued = hud->state().label_draws;
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].regs[0xFB], 0xE0000000u);

  for (std::uint32_t k = 0; k < 240 * 400 * 4; k += 4)
    put_word(ELEMENT_TOP_BUFFER + k, ELEMENT_FILL);
  const DeferredDraw draw = queued[0];
  hud->redraw(draw.regs, context, gpu, draw.vertices);

  // Each top pixel back on the bottom screen through the corner's anchors: row 240 at 237,
  // column 124 at 168, scaled by 0.56. White over the fill at 0.62 of full alpha, falling to
  // nothing over the last 7 rows, times 0xE0 / 0xFF.
  std::uint32_t covered = 0;
  std::uint32_t wrong = 0;
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      const float row = 240 + (static_cast<float>(x) + 0.5F - 237) / 0.56F;
      const float column = 124 + (static_cast<float>(y) + 0.5F - 168) / 0.56F;
      std::uint32_t want = ELEMENT_FILL;
      if (row > ROW_LOW && row < ROW_HIGH && column > COLUMN_LOW && column < COLUMN_HIGH) {
        ++covered;
        const float alpha = 0.62F * std::clamp((240 - row) / 7, 0.0F, 1.0F) * (224.0F / 255.0F);
        want = 0;
        for (const int shift : {24, 16, 8}) {
          const auto fill = static_cast<float>((ELEMENT_FILL >> shift) & 0xFF);
          want |= static_cast<std::uint32_t>(std::lround(255 * alpha + fill * (1 - alpha)))
                  << shift;
        }
        want |= static_cast<std::uint32_t>(std::lround(255 * alpha));
      }
      const std::uint32_t got = top_word(x, y);
      bool close = true;
      for (const int shift : {24, 16, 8, 0}) {
        close = close && std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                  static_cast<int>((want >> shift) & 0xFF)) <= 2;
      }
      if (!close && ++wrong <= 8) {
        ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  // Rows 228-236 and columns 110-131 of the top image.
  EXPECT_EQ(covered, 9u * 22u);
}

// The text label along the tail its first part recorded: the switch, read as the draw comes,
// sends it to the element pass above the bar, to its own lift by default, or nowhere.
TEST_F(ElementFrame, TheSwitchSendsTheTextLabelAlongItsTailAboveTheBarToItsLiftOrNowhere) {
  if (!portraits()) GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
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
    const shader::OutputVertex& corner = s.label_draws[0].vertices[2];
    EXPECT_NEAR((corner.position[0] + 1) * 120, 216 + 0.46F * (56.75F - 105), 1e-3F);
    EXPECT_NEAR((corner.position[1] + 1) * 200, 392 + 0.46F * (230.75F - 320), 1e-3F);
  }
}

TEST_F(ElementFrame, TheFrameEndReleasesTheQueuesAndLooksForTheTailAfresh) {
  if (!portraits()) GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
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
}  // namespace velmor::gpu::raster::hud
