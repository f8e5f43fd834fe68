// The device switches from raw values, and the display-transfer switch, read anew on every call.
#include "velmor-vulkan/src/device/device_switches.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace velmor::vulkan::device {
namespace {

// Checks the parsers on raw values, without touching the environment, and then the one switch that
// is read afresh through real variables. The cached accessors are left out, because their first
// answer would hold for every later case in the process.
constexpr const char* UNSET = nullptr;

TEST(DeviceSwitches, MipBiasAndDirectTextures) {
  EXPECT_EQ(mip_bias_from("-1.5"), -1.5F);
  EXPECT_EQ(mip_bias_from(UNSET), std::nullopt);
  EXPECT_EQ(mip_bias_from("bias"), std::nullopt);

  EXPECT_TRUE(direct_textures_from(UNSET, UNSET));
  EXPECT_FALSE(direct_textures_from("0", UNSET));
  EXPECT_FALSE(direct_textures_from("1", ""));  // the copy switch is a presence flag
}

TEST(DeviceSwitches, TwinScale) {
  using Kind = TwinScale::Kind;
  struct Case {
    const char* raw;
    TwinScale value;
  };
  // The rows cover both ends of the range: 40 is cut to 16, 1 stays 1, and one past the 32-bit
  // maximum falls back to Auto.
  const Case cases[] = {
      {UNSET, {Kind::Auto, 0}},        {"auto", {Kind::Auto, 0}}, {"Auto", {Kind::Auto, 0}},
      {"+", {Kind::Auto, 0}},          {"-", {Kind::Auto, 0}},    {"", {Kind::Auto, 0}},
      {"-2", {Kind::Auto, 0}},         {"same", {Kind::Same, 0}}, {"00", {Kind::Same, 0}},
      {" 40 ", {Kind::Cap, 16}},       {"+3", {Kind::Cap, 3}},    {"1", {Kind::Cap, 1}},
      {"4294967296", {Kind::Auto, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw == nullptr ? "unset" : c.raw);
    EXPECT_EQ(twin_scale_from(c.raw), c.value);
  }
}

TEST(DeviceSwitches, TransferBlitIsOffOnlyForZero) {
  // Only the exact text "0" turns it off; " 0" stays on, so this rule does not trim.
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
  // Leaves the variable unset for tests that run later in the same process.
  unsetenv("VELMOR_TRANSFER_BLIT");
}

}  // namespace
}  // namespace velmor::vulkan::device
