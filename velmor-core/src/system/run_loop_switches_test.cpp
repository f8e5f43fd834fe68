// The run loop's switches as one process sees them. The case with the variable set runs as its
// own CTest entry (see CMakeLists.txt); elsewhere it is skipped.
#include "velmor-core/src/system/run_loop_switches.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

namespace velmor::core {
namespace run_loop_switches_test {

TEST(RunLoopSwitches, ValuesOfOneProcess) {
  if (std::getenv("VELMOR_RUN_LOOP_SWITCHES_CASE") == nullptr)
    GTEST_SKIP() << "runs as its own CTest entry";
  EXPECT_EQ(stuck_pc(), (std::vector<std::uint32_t>{0x1000, 0x2000, 0x30}));
  setenv("VELMOR_STUCK_PC", "0x50", 1);
  EXPECT_EQ(stuck_pc(), (std::vector<std::uint32_t>{0x1000, 0x2000, 0x30}));
}

}  // namespace run_loop_switches_test
}  // namespace velmor::core
