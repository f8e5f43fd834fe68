// A guest program that starts the DSP through dsp::DSP and waits on its interrupts across
// run_frame: the periodic work wakes it, and every DSP period adds 160 frames to the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/services/dsp/dsp.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

// Six DSP periods take under two frames; far more means an interrupt never came.
constexpr std::uint64_t DSP_FRAME_LIMIT = 60;

TEST(DspProgram, TheDspWakesTheTitleEveryPeriodAndFillsTheQueue) {
  auto system = System::create(SystemConfig{});
  memory::GuestMemory& mem = *system->memory;
  mem.map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, 3,
          memory::MemoryKind::Static);
  ASSERT_TRUE(load_guest_program(*system, guest::dsp_program_image()).has_value());

  const Dsp& dsp = system->service_states.dsp;
  std::uint8_t outcome = RUN_CONTINUE;
  std::uint64_t frames = 0;
  for (; frames < DSP_FRAME_LIMIT && outcome == RUN_CONTINUE; ++frames) {
    outcome = system->run_frame();
  }
  EXPECT_EQ(outcome, RUN_PROCESS_EXITED);
  const std::string output(system->debug_output.begin(), system->debug_output.end());
  EXPECT_NE(output.find("dsp checks: "), std::string::npos) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  EXPECT_TRUE(dsp.audio_on);
  ASSERT_EQ(dsp.interrupt_events.size(), 1U);
  ASSERT_TRUE(dsp.semaphore_event.has_value());

  // The first of the six wakes is the state change's interrupt, each other one a DSP period's:
  // 160 silent frames each.
  EXPECT_GE(dsp.samples.size(), 5U * DSP_FRAME_SAMPLES);
  EXPECT_EQ(dsp.samples.size() % DSP_FRAME_SAMPLES, 0U);
  EXPECT_TRUE(std::ranges::all_of(dsp.samples, [](StereoFrame f) { return f == StereoFrame{}; }));
}

}  // namespace
}  // namespace velmor::core::services
