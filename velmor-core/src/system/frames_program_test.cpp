// A guest program that mostly sleeps, run frame by frame through run_frame: its timer wakes,
// the frame count and the ticks where each frame ends.
#include <gtest/gtest.h>

#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/gsp/gsp_test_support.hpp"
#include "velmor-core/testing/system/guest_program_test_support.hpp"

namespace velmor::core {
namespace {

namespace guest = velmor::testing::guest;

// Twenty periods of 50 ms and a sleep of 100 ms: 1.1 s of guest time, about 66 frames.
constexpr std::uint64_t FRAME_LIMIT = 200;

TEST(FramesProgram, SleepsOnATimerForManyFrames) {
  auto system = System::create(SystemConfig{});
  memory::GuestMemory& mem = *system->memory;
  ASSERT_TRUE(load_guest_program(*system, guest::frames_program_image()).has_value());
  constexpr std::uint32_t BLOCK = 0x10000000;
  services::gsp_testing::map_block(*system, BLOCK);

  std::uint8_t outcome = RUN_CONTINUE;
  std::uint64_t completed = 0;
  while (completed < FRAME_LIMIT && (outcome = system->run_frame()) == RUN_CONTINUE) {
    ++completed;
    // Every frame ends exactly on its deadline: nothing here overshoots.
    ASSERT_EQ(system->cpu.ticks, completed * FRAME_TICKS);
    ASSERT_EQ(system->frame_deadline, (completed + 1) * FRAME_TICKS);
  }
  EXPECT_EQ(outcome, RUN_PROCESS_EXITED);
  const std::string output(system->debug_output.begin(), system->debug_output.end());
  EXPECT_NE(output.find("frames checks: 6 of 6 passed"), std::string::npos) << output;
  EXPECT_EQ(system->frames, completed);
  // 1.1 s is 294,923,041 ticks: the process ends in frame 66.
  EXPECT_EQ(completed, 65u);
  EXPECT_GE(system->cpu.ticks, 294'923'041u);
  // Asleep, time passes without instructions.
  EXPECT_LT(system->interpreted_instructions, 100'000u);
  // Two VBlanks a frame, top then bottom, and nobody takes them: the ring fills, then misses.
  const std::vector<std::uint8_t> ids = services::gsp_testing::pending_ids(*system);
  ASSERT_EQ(ids.size(), 52u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i % 2 == 0 ? 2 : 3) << i;
  EXPECT_EQ(mem.read_u8(BLOCK + 2), 1u);
}

}  // namespace
}  // namespace velmor::core
