// The HUD frame through the Gpu of a System made with the game's HUD layer: with no scene up it
// leaves the pictures as the title drew them; a pass that moves the top quad moves its pixels.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "qel-common/src/hud/game_hud.hpp"
#include "testing/draws/hud_frame.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::hud {
namespace {

using velmor::core::System;
using velmor::core::SystemConfig;
namespace gpu = velmor::gpu;
namespace gpu_thread = velmor::core::gpu_thread;

constexpr float SHIFT = 30.0F;  // pixels along the top screen's 240-pixel side

// Moves every list it is given SHIFT pixels along x.
class MovingPasses final : public HudPasses {
 public:
  std::optional<VertexList> redraw_pass(Pass pass, std::span<const std::uint32_t>, HudState&,
                                        VertexList vertices) override {
    if (pass != Pass::Tex64x64) return std::nullopt;
    ++moved;
    for (auto& v : vertices) v.position[0] += SHIFT / 120.0F * v.position[3];
    return vertices;
  }
  int moved = 0;
};

void run_frame(System& system, const velmor::testing::HudFrame& frame) {
  velmor::testing::QuietHook hook;
  for (const gpu::GpuCommand& command : frame.commands()) {
    (void)system.gpu->submit(gpu::GpuJob{.hook = &hook,
                                         .memory = system.memory.get(),
                                         .command = command,
                                         .linear_heap_base = 0x14000000,
                                         .interrupt = gpu::NO_INTERRUPT});
  }
  system.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
}

TEST(SystemHudFrame, DecliningPassesKeepThePicturesAndAMovingPassMovesItsQuad) {
  SystemConfig config;
  config.make_hud = make_game_hud;
  std::unique_ptr<System> system = System::create(std::move(config));
  system->gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  auto& g = dynamic_cast<gpu::Gpu&>(system->gpu->gpu());
  auto* installed = dynamic_cast<GameHud*>(g.hud.get());
  ASSERT_NE(installed, nullptr);
  // With no scene up no pass takes the quad: the installed layer leaves it as drawn.
  {
    const velmor::testing::HudFrame frame(*system->memory);
    run_frame(*system, frame);
    EXPECT_TRUE(frame.screens_match(0, "_declined"));
  }

  auto passes = std::make_unique<MovingPasses>();
  MovingPasses& moving = *passes;
  auto layer = std::make_unique<GameHud>(std::move(passes));
  layer->state().scene_a = 1;
  g.hud = std::move(layer);
  const velmor::testing::HudFrame frame(*system->memory);
  run_frame(*system, frame);
  EXPECT_TRUE(frame.screens_match(SHIFT, "_moved"));
  // The top quad only: the bottom one is no top-screen draw.
  EXPECT_EQ(moving.moved, 1);
}

}  // namespace
}  // namespace qel::hud
