// A guest program that drives the GPU through gsp::Gpu and its block, run frame by frame
// through run_frame over the real GPU, inline and on the GPU thread: its fill lands in VRAM,
// its command list's registers in the GPU.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/guest_program_test_support.hpp"
#include "velmor-gpu/src/gpu.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

// The program needs a handful of frames; far more means it waits for an id that never comes.
constexpr std::uint64_t FRAME_LIMIT = 300;
constexpr std::uint32_t GUEST_VRAM = 0x1F000000;

class GspProgram : public ::testing::TestWithParam<bool> {};

TEST_P(GspProgram, ACommandListAndAFillThroughTheGxQueue) {
  unsetenv("VELMOR_GPU_ASYNC");
  auto system = System::create(SystemConfig{});
  system->gpu.reset();
  system->gpu = gpu_thread::GpuThread::start(std::make_unique<gpu::Gpu>(), GetParam());
  ASSERT_EQ(system->gpu->has_thread(), GetParam());
  memory::GuestMemory& mem = *system->memory;
  mem.map(GUEST_VRAM, memory::VRAM_BASE, memory::VRAM_SIZE, 3, memory::MemoryKind::Static);
  ASSERT_TRUE(load_guest_program(*system, guest::gsp_program_image()).has_value());

  std::uint8_t outcome = RUN_CONTINUE;
  for (std::uint64_t frame = 0; frame < FRAME_LIMIT && outcome == RUN_CONTINUE; ++frame) {
    outcome = system->run_frame();
  }
  EXPECT_EQ(outcome, RUN_PROCESS_EXITED);
  const std::string output(system->debug_output.begin(), system->debug_output.end());
  // The count of checks depends on how many waits the ids took.
  const std::size_t report = output.find("gsp checks: ");
  ASSERT_NE(report, std::string::npos) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;

  system->gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  const auto& gpu = dynamic_cast<const gpu::Gpu&>(system->gpu->gpu());
  EXPECT_EQ((*gpu.regs)[0x41], 0x00ABCDEFu);
  EXPECT_EQ((*gpu.regs)[0x42], 0x00003344u);
  EXPECT_EQ(system->service_states.gsp.shared_memory_address, 0x10000000u);
}

INSTANTIATE_TEST_SUITE_P(Gpu, GspProgram, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Threaded" : "Inline"; });

}  // namespace
}  // namespace velmor::core::services
