// The display-transfer switch, read anew on every call.
#include "velmor-gpu/src/device/device_switches.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace velmor::gpu::device {
namespace {

TEST(DeviceSwitches, TransferBlitIsOffOnlyForZero) {
  // Only the exact text "0" turns the switch off: nothing is trimmed or parsed as a number, so "
  // 0" and "00" leave it on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"0", false}, {"00", true}, {"false", true},
      {"", true},           {"1", true},  {" 0", true}, {"\xff", true},
  };
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    if (value) {
      setenv("VELMOR_TRANSFER_BLIT", value->c_str(), 1);
    } else {
      unsetenv("VELMOR_TRANSFER_BLIT");
    }
    EXPECT_EQ(transfer_blit_enabled(), on);
  }
  // Unset again so that later tests in this process don't inherit the last case's value.
  unsetenv("VELMOR_TRANSFER_BLIT");
}

}  // namespace
}  // namespace velmor::gpu::device
