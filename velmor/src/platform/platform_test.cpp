// The host platform's child processes: arguments passed as they are, failures as values.
#include "velmor/src/platform/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::platform {
namespace {

TEST(HostPlatform, SpawnPassesArgumentsWithoutAShell) {
  Platform host = host_platform();
  const velmor::storage::testing::ScratchFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const auto target = temp.path() / "velmor spawn; touched";
  // A shell would split the name at the space and the semicolon.
  ASSERT_TRUE(host.processes->spawn("touch", {target.string()}));
  for (int i = 0; i < 500 && !std::filesystem::exists(target); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(target));

  const auto missing = host.processes->spawn("velmor-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not start velmor-no-such-program, "))
      << missing.error();
}

TEST(HostPlatform, StandInsHaveNothingToOffer) {
  Platform host = host_platform();
  EXPECT_NE(host.file_dialogs, nullptr);
  EXPECT_FALSE(host.monitor->current());
  EXPECT_EQ(host.environment->get("VELMOR_SURELY_UNSET_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace velmor::platform
