// The bottom screen's draws over a whole frame of the Gpu's commands: a La4 draw of 144
// vertices, one of 145, an A4 draw and the text label. Unfolded, the bottom screen shows all of
// them; folded, the filter skips the 145-vertex and the A4 draws before the bottom chain sees
// them, and the chain lifts the label into the top image.
#include "testing/draws/bottom_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "testing/draws/screen_pictures.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/transfer_state.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::hud {
namespace {

namespace mem = velmor::memory;
using velmor::testing::BottomFrame;

constexpr std::uint32_t BOTTOM_LIST = 0x380000;  // VRAM offset of the command list
constexpr std::array<std::uint32_t, 3> TOP_IMAGE{(mem::VRAM_BASE + 0x400000) >> 3, 0,
                                                 240 | 399u << 12};

// The passes around the label: each call the chain makes noted with its vertex count, the
// label lifted.
class NotingPasses : public HudPasses {
 public:
  struct Noted {
    Pass pass;
    std::size_t vertices;
    bool operator==(const Noted&) const = default;
  };
  void keep(Pass pass, std::span<const std::uint32_t>, HudState&,
            const velmor::gpu::raster::DrawVertices& vertices, bool) override {
    noted.push_back({pass, vertices.count()});
  }
  std::uint8_t power_label_mode() override { return 0; }

  std::vector<Noted> noted;
};

class BottomFrameRun : public ::testing::Test {
 protected:
  BottomFrameRun() {
    memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    gpu.draw_path = std::make_unique<velmor::gpu::raster::SoftwareDrawPath>();
    auto owned = std::make_unique<NotingPasses>();
    passes = owned.get();
    auto layer = std::make_unique<GameHud>(std::move(owned));
    hud = layer.get();
    gpu.hud = std::move(layer);
    for (const auto& [offset, bytes] : BottomFrame::blobs(true)) {
      std::copy(bytes.begin(), bytes.end(), vram().begin() + offset);
    }
    const std::vector<std::uint32_t> words = BottomFrame::command_list(true);
    for (std::size_t k = 0; k < words.size(); ++k) put_word(BOTTOM_LIST + 4 * k, words[k]);
    list_bytes = static_cast<std::uint32_t>(4 * words.size());
    // What the frame end and the power-label pass leave: the top image found, the label's tail
    // recorded along its rows.
    HudState& s = hud->state();
    s.top_target_known = 1;
    s.top_target = TOP_IMAGE;
    s.label_tail_seen = 1;
    s.label_tail_span = {40, 57};
  }

  std::span<std::uint8_t> vram() { return memory.physical().vram(); }
  void put_word(std::size_t at, std::uint32_t word) {
    for (std::size_t b = 0; b < 4; ++b) vram()[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }

  // The fill, the list and the bottom buffer's transfer to the bottom screen; its words.
  std::vector<std::uint32_t> run_frame() {
    for (std::uint32_t k = 0; k < BottomFrame::BOTTOM_BUFFER_BYTES; k += 4) {
      put_word(BottomFrame::BOTTOM_BUFFER + k, BottomFrame::FILL);
    }
    using velmor::testing::gpu_command;
    const std::uint32_t size = BottomFrame::WIDTH | BottomFrame::HEIGHT << 16;
    velmor::testing::QuietHook hook;
    const velmor::gpu::MemoryContext context{memory, 0x14000000};
    for (const velmor::gpu::GpuCommand& c :
         {gpu_command(velmor::gpu::GpuCommandKind::CommandList,
                      {mem::VRAM_BASE + BOTTOM_LIST, list_bytes}),
          gpu_command(velmor::gpu::GpuCommandKind::DisplayTransfer,
                      {mem::VRAM_BASE + BottomFrame::BOTTOM_BUFFER,
                       mem::VRAM_BASE + BottomFrame::BOTTOM_SCREEN, size, size, 0})}) {
      gpu.execute(c, context, hook);
    }
    std::vector<std::uint32_t> words(std::size_t{BottomFrame::WIDTH} * BottomFrame::HEIGHT);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::size_t at = BottomFrame::BOTTOM_SCREEN + 4 * i;
      words[i] = vram()[at] | vram()[at + 1] << 8 | vram()[at + 2] << 16 |
                 static_cast<std::uint32_t>(vram()[at + 3]) << 24;
    }
    return words;
  }

  mem::GuestMemory memory{0, 0x4000000};
  velmor::gpu::Gpu gpu;
  NotingPasses* passes = nullptr;
  GameHud* hud = nullptr;
  std::uint32_t list_bytes = 0;
};

TEST_F(BottomFrameRun, FoldedTheSkippedDrawsNeverReachTheChainAndTheLabelIsLifted) {
  velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                      velmor::gpu::raster::HUD_ASPECT_DEFAULT);
  velmor::gpu::raster::set_hud_scales(1, 1, true);
  EXPECT_TRUE(BottomFrame::screen_equals(
      run_frame(), BottomFrame::bottom_screen({true, true, true, true}), "bottom_frame_unfolded"));
  EXPECT_TRUE(hud->state().lifted_label_draws.empty());

  // The game mode's fold flags.
  for (const std::size_t flag :
       {velmor::gpu::FLAG_BOTTOM_TRANSFERS_OFF, velmor::gpu::FLAG_BOTTOM_TRANSFERS_NEEDED,
        velmor::gpu::FLAG_BOTTOM_HOLD_SINGLE}) {
    gpu.live->set_flag(flag, 1);
  }
  passes->noted.clear();
  // The chain finishes the draws that the filter keeps without drawing them; the label is kept.
  const bool chain = velmor::gpu::raster::portraits();
  EXPECT_TRUE(BottomFrame::screen_equals(run_frame(),
                                         BottomFrame::bottom_screen({!chain, false, false, !chain}),
                                         "bottom_frame_folded"));
  if (!chain) GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
  EXPECT_EQ(passes->noted, (std::vector<NotingPasses::Noted>{{Pass::PowerLabel, 144},
                                                             {Pass::LiftBottomLabel, 6}}));

  // The label's quad: a 40.25-56.75, b 120.25-230.75; t = 12 - 6, s = 1.28, centre b 175.5.
  const std::vector<DeferredDraw>& lifted = hud->state().lifted_label_draws;
  ASSERT_EQ(lifted.size(), 1u);
  EXPECT_EQ(lifted[0].regs[0x11D], TOP_IMAGE[0]);
  EXPECT_EQ(lifted[0].regs[0x11E], TOP_IMAGE[2]);
  EXPECT_EQ(lifted[0].regs[0x43], 0x00469000u);
  const BottomFrame::Quad& q = BottomFrame::QUADS[BottomFrame::LABEL];
  const auto x_of = [](float a) { return (6 + (a - 40.25F) * 1.28F) / 120 - 1; };
  const auto y_of = [](float b) { return (200 + (b - 175.5F) * 1.28F) / 200 - 1; };
  const std::vector<std::array<float, 2>> corners{{q.x0, q.y0}, {q.x1, q.y0}, {q.x1, q.y1},
                                                  {q.x0, q.y0}, {q.x1, q.y1}, {q.x0, q.y1}};
  ASSERT_EQ(lifted[0].vertices.size(), corners.size());
  for (std::size_t i = 0; i < corners.size(); ++i) {
    EXPECT_NEAR(lifted[0].vertices[i].position[0], x_of(corners[i][0]), 1e-5F) << i;
    EXPECT_NEAR(lifted[0].vertices[i].position[1], y_of(corners[i][1]), 1e-5F) << i;
    EXPECT_EQ(lifted[0].vertices[i].color, (std::array<float, 4>{1, 1, 1, 0.92F})) << i;
  }
}

}  // namespace
}  // namespace qel::hud
