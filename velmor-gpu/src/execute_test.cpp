// GpuCommands carried out on the Gpu: each kind reaches its handler, a frame end changes
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/renderer/recording_renderer.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
// Named so that the files of a unity build do not share helpers.
namespace execute_test {

namespace mem = velmor::memory;

constexpr std::uint32_t HEAP = 0x14000000;

class CountingHook final : public GpuHook {
 public:
  std::string name() const override { return "counting"; }
  void on_draw(std::span<const std::uint32_t, 768>, bool) override { ++draws; }
  void on_program_word(std::uint32_t) override {}
  void on_descriptor_word(std::uint32_t) override {}
  void on_frame_end() override { ++frame_ends; }
  int draws = 0;
  int frame_ends = 0;
};

class Execute : public ::testing::Test {
 protected:
  void run(std::uint32_t kind, std::array<std::uint32_t, 6> words) {
    gpu.execute(GpuJob{&hook, &memory, {kind, words}, HEAP, NO_INTERRUPT});
  }

  mem::GuestMemory memory{0, 0x4000000};
  Gpu gpu;
  CountingHook hook;
};

TEST_F(Execute, EachKindReachesItsHandler) {
  // A list in VRAM that writes register 0x100 and draws once.
  auto vram = memory.physical().vram();
  const std::vector<std::uint32_t> list{0x1234, 0x000F0100, 1, 0x000F022E};
  for (std::size_t k = 0; k < list.size(); ++k) {
    for (std::size_t b = 0; b < 4; ++b) {
      vram[4 * k + b] = static_cast<std::uint8_t>(list[k] >> (8 * b));
    }
  }
  run(0, {mem::VRAM_BASE, 16, 0, 0, 0, 0});
  EXPECT_EQ((*gpu.regs)[0x100], 0x1234u);
  EXPECT_EQ(gpu.stats.lists, 1u);
  EXPECT_EQ(hook.draws, 1);

  run(5, {1, 1, 0x18100000, 0x18200000, 480, 2});
  EXPECT_EQ(gpu.framebuffer(1), (LcdFramebuffer{{0, 0x18100000}, {0, 0x18200000}, 480, 2, 1}));
  EXPECT_EQ(gpu.framebuffer(0), LcdFramebuffer{});

  // The top screen's buffer 0 left address, as the I/O block holds it.
  run(6, {0x400468, 0x18300000, 0, 0, 0, 0});
  EXPECT_EQ((*gpu.external_regs)[0x468 / 4], 0x18300000u);
  EXPECT_EQ(gpu.framebuffer(0).left[0], 0x18300000u);

  // While a frame is skipped its framebuffer set-up is dropped.
  gpu.set_skipping_frame(true);
  EXPECT_TRUE(gpu.skipping_frame());
  run(5, {0, 0, 0x18400000, 0, 0, 0});
  EXPECT_EQ(gpu.framebuffer(0).left[0], 0x18300000u);
  EXPECT_EQ(hook.frame_ends, 0);
}

TEST_F(Execute, AFrameEndTellsTheHookAndChangesNothing) {
  (*gpu.regs)[0x41] = 7;
  (*gpu.external_regs)[3] = 9;
  gpu.screens[0].stride = 960;
  const auto regs = *gpu.regs;
  const auto external = *gpu.external_regs;
  const auto screens = gpu.screens;
  const GpuStats stats = gpu.stats;
  run(7, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(hook.frame_ends, 1);
  EXPECT_EQ(*gpu.regs, regs);
  EXPECT_EQ(*gpu.external_regs, external);
  EXPECT_EQ(gpu.screens, screens);
  EXPECT_EQ(gpu.stats, stats);
  // Kinds the GPU does not know are ignored the same way.
  run(9, {});
  EXPECT_EQ(*gpu.regs, regs);
}

// Each list hands the renderer the front end's anisotropy level as it is then, within 1-16.
TEST_F(Execute, EachListHandsTheRendererTheLiveAnisotropy) {
  auto owned = std::make_unique<testing::RecordingRenderer>();
  auto* renderer = owned.get();
  gpu.renderer = std::move(owned);
  for (const std::uint32_t option : {0U, 1U, 8U, 16U, 17U, 0xFFFFFFFFU}) {
    gpu.live->anisotropy = option;
    run(0, {mem::VRAM_BASE, 0, 0, 0, 0, 0});
  }
  EXPECT_EQ(renderer->anisotropy_levels, (std::vector<std::uint8_t>{1, 1, 8, 16, 16, 16}));
}

}  // namespace execute_test
}  // namespace velmor::gpu
