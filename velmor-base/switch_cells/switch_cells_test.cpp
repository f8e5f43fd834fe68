// One switch cell per kind, each run in its own process with its variable set by CTest: the
// first read parses the environment, a later change of the variable is not seen.
#include <gtest/gtest.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): setenv is POSIX

#include "velmor-base/src/switches.hpp"

namespace velmor::base {
namespace {

// Fails when the case runs outside CTest, which sets the variable.
void require(const char* name) {
  ASSERT_NE(std::getenv(name), nullptr) << name << " is not set";
}

bool presence() {
  static OnceCell<bool> cell;
  return cell.get([] { return env_present("VELMOR_TEST_PRESENCE"); });
}

bool zero_off() {
  static OnceCell<bool> cell;
  return cell.get([] { return env_zero_off("VELMOR_TEST_ZERO_OFF"); });
}

std::uint64_t number() {
  static OnceCell<std::uint64_t> cell;
  return cell.get([] { return env_unsigned("VELMOR_TEST_UNSIGNED").value_or(2'000'000); });
}

std::optional<double> fraction() {
  static OnceCell<std::optional<double>> cell;
  return cell.get([] { return env_fraction("VELMOR_TEST_FRACTION"); });
}

const std::vector<std::uint32_t>& hex_list() {
  static OnceCell<std::vector<std::uint32_t>> cell;
  return cell.get([] { return env_hex_list("VELMOR_TEST_HEX_LIST"); });
}

const std::vector<std::string>& text_list() {
  static OnceCell<std::vector<std::string>> cell;
  return cell.get([] { return env_text_list("VELMOR_TEST_TEXT_LIST"); });
}

const std::optional<std::filesystem::path>& folder() {
  static OnceCell<std::optional<std::filesystem::path>> cell;
  return cell.get([] { return env_path("VELMOR_TEST_FOLDER"); });
}

TEST(SwitchCell, Presence) {
  require("VELMOR_TEST_PRESENCE");  // set to "0", which still turns the flag on
  EXPECT_TRUE(presence());
  unsetenv("VELMOR_TEST_PRESENCE");
  EXPECT_TRUE(presence());
}

TEST(SwitchCell, ZeroOff) {
  require("VELMOR_TEST_ZERO_OFF");  // "0"
  EXPECT_FALSE(zero_off());
  setenv("VELMOR_TEST_ZERO_OFF", "1", 1);
  EXPECT_FALSE(zero_off());
}

TEST(SwitchCell, Unsigned) {
  require("VELMOR_TEST_UNSIGNED");  // " 5": invalid, the default stays
  EXPECT_EQ(number(), 2'000'000u);
  setenv("VELMOR_TEST_UNSIGNED", "5", 1);
  EXPECT_EQ(number(), 2'000'000u);
}

TEST(SwitchCell, Fraction) {
  require("VELMOR_TEST_FRACTION");  // "1e1"
  EXPECT_EQ(fraction(), 10.0);
  setenv("VELMOR_TEST_FRACTION", "2", 1);
  EXPECT_EQ(fraction(), 10.0);
}

TEST(SwitchCell, HexList) {
  require("VELMOR_TEST_HEX_LIST");
  EXPECT_EQ(hex_list(), (std::vector<std::uint32_t>{0x1000, 0x2000, 0x30}));
  unsetenv("VELMOR_TEST_HEX_LIST");
  EXPECT_EQ(hex_list().size(), 3u);
}

TEST(SwitchCell, TextList) {
  require("VELMOR_TEST_TEXT_LIST");
  EXPECT_EQ(text_list(), (std::vector<std::string>{"1f00", "abc"}));
  setenv("VELMOR_TEST_TEXT_LIST", "x", 1);
  EXPECT_EQ(text_list().size(), 2u);
}

TEST(SwitchCell, FolderPath) {
  require("VELMOR_TEST_FOLDER");
  EXPECT_EQ(folder(), std::filesystem::path("/tmp/velmor scan"));
  unsetenv("VELMOR_TEST_FOLDER");
  EXPECT_TRUE(folder().has_value());
}

}  // namespace
}  // namespace velmor::base
