// The System's GPU operations over a recording GPU: job routing and
// interrupt order, synced writes, framebuffer addresses, captures and the statistics line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "velmor-core/src/services/gsp/gsp_test_support.hpp"
#include "velmor-core/src/system/recording_gpu_test_support.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core {
namespace {

using testing::install_recording_gpu;
using testing::RecordingGpu;

constexpr std::uint32_t GUEST_VRAM = 0x1F000000;

class NoNativeCode final : public rurodiriro::CodeSource {
 public:
  void find_changed_functions(std::string_view, std::uint32_t, memory::GuestMemory&) override {}
};

gpu::GpuCommand command(std::uint32_t kind) {
  return {kind, {}};
}

TEST(GpuOperations, QueuedJobsFinishBeforeAnInlineOneAndRaiseFirst) {
  unsetenv("VELMOR_GPU_ASYNC");
  auto system = System::create(SystemConfig{});
  RecordingGpu& fake = install_recording_gpu(*system, true);
  services::gsp_testing::map_block(*system, 0x10000000);
  system->queue_gx_command(command(0), 1);  // a command list goes to the thread
  system->queue_gx_command(command(2), 5);
  system->queue_gx_command(command(1), 0);  // a fill runs here, after both
  EXPECT_EQ(services::gsp_testing::pending_ids(*system), (std::vector<std::uint8_t>{1, 5, 0}));
  const std::vector<testing::RanJob> jobs = fake.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].kind, 0u);
  EXPECT_EQ(jobs[1].kind, 2u);
  EXPECT_EQ(jobs[2].kind, 1u);
  EXPECT_NE(jobs[0].thread, std::this_thread::get_id());
  EXPECT_EQ(jobs[2].thread, std::this_thread::get_id());
}

TEST(GpuOperations, TheAsyncClassesPickWhatRunsOnTheThread) {
  struct Case {
    const char* mask;
    std::vector<std::uint32_t> on_thread;  // kinds 0 to 7
  };
  // Classes: kind 0 -> 0, 2 -> 1, 5 -> 2, 6 -> 3, 7 -> 4; fills and copies never leave.
  for (const Case& c : {Case{"1", {0}}, Case{"1E", {2, 5, 6, 7}}, Case{"FFFFFFFF", {0, 2, 5, 6, 7}},
                        Case{"0", {}}}) {
    setenv("VELMOR_GPU_ASYNC", c.mask, 1);
    auto system = System::create(SystemConfig{});
    RecordingGpu& fake = install_recording_gpu(*system, true);
    for (std::uint32_t kind = 0; kind < 8; ++kind) system->queue_gx_command(command(kind), 0xFF);
    system->gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    std::vector<std::uint32_t> on_thread;
    for (const testing::RanJob& job : fake.jobs()) {
      if (job.thread != std::this_thread::get_id()) on_thread.push_back(job.kind);
    }
    EXPECT_EQ(on_thread, c.on_thread) << c.mask;
    EXPECT_EQ(fake.jobs().size(), 8u) << c.mask;
  }
  unsetenv("VELMOR_GPU_ASYNC");
}

TEST(GpuOperations, ASyncedWriteSyncsItsRangeFirst) {
  auto system = System::create(SystemConfig{});
  RecordingGpu& fake = install_recording_gpu(*system, false);
  memory::GuestMemory& mem = *system->memory;
  const auto block = mem.physical().alloc(memory::MemoryRegion::Application, 0x1000);
  mem.map(0x08000000, block->phys, 0x1000, 3, memory::MemoryKind::Private);
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  system->write_guest_synced(0x08000010, bytes);
  ASSERT_EQ(fake.syncs.size(), 1u);
  EXPECT_EQ(fake.syncs[0].start, 0x08000010u);
  EXPECT_EQ(fake.syncs[0].len, 5u);
  EXPECT_EQ(mem.read_u32(0x08000010), 0x04030201u);
  system->write_guest_synced(0x08000010, {});
  EXPECT_EQ(fake.syncs.size(), 1u);
}

TEST(GpuOperations, FramebufferAddressesBecomeGuestAddresses) {
  auto system = System::create(SystemConfig{});
  RecordingGpu& fake = install_recording_gpu(*system, false);
  fake.framebuffers[0] = {{0x18000000, 0x20100000}, {0x18100000, 0x20200000}, 960, 0, 1};
  fake.framebuffers[1] = {{0x18300000, 0}, {0, 0}, 0, 2, 0};
  const LcdFramebuffers fb = system->lcd_framebuffers();
  const std::uint32_t linear = system->kernel->linear_base;
  EXPECT_EQ(
      fb, (LcdFramebuffers{linear + 0x100000, linear + 0x200000, 0, 960, 0x1F300000, 0, 2, 0, 0}));
}

TEST(GpuOperations, MemoryCapturesDecodeTheRotatedFramebuffer) {
  auto system = System::create(SystemConfig{});
  RecordingGpu& fake = install_recording_gpu(*system, false);
  // A bottom screen of Rgba4 (format word 6) in VRAM, two bytes per pixel, stride 0.
  fake.framebuffers[1] = {{0x18000000, 0}, {0, 0}, 0, 6, 0};
  system->gpu->scale = 2;
  system->memory->map(GUEST_VRAM, memory::VRAM_BASE, memory::VRAM_SIZE, 3,
                      memory::MemoryKind::Static);
  // Column 0, bottom row first: the last pixel of column 0 is the top-left one.
  base::MutableBytes vram = system->memory->physical().vram();
  base::store_le<std::uint16_t>(vram.data() + 239 * 2, 0xF00F);  // red, alpha full
  const ScreenCapture shot = system->capture_screen_memory(LcdScreen::Bottom, false);
  EXPECT_EQ(shot.width, 640u);
  EXPECT_EQ(shot.height, 480u);
  ASSERT_EQ(shot.pixels->size(), 1'228'800u);
  const std::vector<std::uint8_t>& p = *shot.pixels;
  // Top-left pixel, repeated twice across and twice down.
  for (const std::size_t at : {std::size_t{0}, std::size_t{4}, std::size_t{640 * 4}}) {
    EXPECT_EQ(p[at + 0], 0xFF) << at;
    EXPECT_EQ(p[at + 1], 0x00) << at;
    EXPECT_EQ(p[at + 3], 0xFF) << at;
  }
  EXPECT_EQ(p[8 + 3], 0x00);

  system->gpu->scale = 1;
  system->lcd_force_black = true;
  const ScreenCapture black = system->capture_screen_memory(LcdScreen::Top, false);
  EXPECT_EQ(black.width, 400u);
  EXPECT_EQ(black.pixels->size(), 400u * 240 * 4);
  EXPECT_EQ(std::count(black.pixels->begin(), black.pixels->end(), 0), 400 * 240 * 4);
  EXPECT_FALSE(system->capture_screen_rendered(LcdScreen::Top, false).has_value());
}

TEST(GpuOperations, TheStatisticsLine) {
  auto system = System::create(SystemConfig{});
  RecordingGpu& fake = install_recording_gpu(*system, false);
  EXPECT_EQ(system->stats_line(),
            "frame 0 | 0 threads | 0 modules | 0 draws | 0 transfers | 0 fills | gpu 0.0ns");
  fake.stats = {7, 3, 2, std::chrono::nanoseconds(1'250'000'000), true};
  system->frames = 12;
  (void)system->kernel->create_thread("main", 0x00100000, 0x10000000, 0, 0x30, 0);
  system->cadence.in_between_frames = 4;
  system->code_source = std::make_unique<NoNativeCode>();
  EXPECT_EQ(system->stats_line(),
            "frame 12 | 1 threads | 0 modules | 7 draws | 3 transfers | 2 fills | gpu 1.3s | in "
            "between 4 | interpreted 0.00%");
  system->interpreted_instructions = 1;
  system->native_instructions = 3;
  EXPECT_TRUE(system->stats_line().ends_with(" | interpreted 25.00%"));
}

}  // namespace
}  // namespace velmor::core
