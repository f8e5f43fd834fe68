// The core's switches as one process sees them. The case with the variables set runs as its
// own CTest entry (see CMakeLists.txt); elsewhere it is skipped.
#include "velmor-memory/core_switches.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace velmor::memory {
namespace {

TEST(CoreSwitches, ValuesOfOneProcess) {
  if (std::getenv("VELMOR_CORE_SWITCHES_CASE") == nullptr)
    GTEST_SKIP() << "runs as its own CTest entry";
  EXPECT_EQ(verify_lockstep(), 3u);     // " 3 "
  EXPECT_EQ(fast_frame(), 2'000'000u);  // " 5" is invalid
  EXPECT_TRUE(skip_screen_sync());      // set, empty
  EXPECT_EQ(scan_folder(), std::filesystem::path("scan dir"));
  setenv("VELMOR_VERIFY_LOCKSTEP", "7", 1);
  unsetenv("VELMOR_SKIP_SCREEN_SYNC");
  EXPECT_EQ(verify_lockstep(), 3u);
  EXPECT_TRUE(skip_screen_sync());
}

}  // namespace
}  // namespace velmor::memory
