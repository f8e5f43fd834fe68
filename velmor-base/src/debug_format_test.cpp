// Debug forms of lists, optionals, strings, floats and durations.
#include "velmor-base/src/debug_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::base {
namespace {

// Pins the text that debug() gives lists, optionals, strings, floats and durations under
// fmt::format, next to the output of debug_hex_bytes() and format_duration(). The expected strings
// are the contract: text is quoted and escaped, optionals read Some(...) or None, and these forms
// nest. Durations have two forms, one rounded to a given number of decimals and one that is exact.
TEST(DebugFormat, ListsOptionalsStringsAndFloats) {
  const std::vector<int> v{78, 67, 67, 72};
  EXPECT_EQ(fmt::format("{}", debug(v)), "[78, 67, 67, 72]");
  EXPECT_EQ(fmt::format("{}", debug(std::vector<int>{})), "[]");
  EXPECT_EQ(fmt::format("{}", debug(std::optional<int>{50})), "Some(50)");
  EXPECT_EQ(fmt::format("{}", debug(std::optional<int>{})), "None");
  EXPECT_EQ(fmt::format("{}", debug(std::string("a\"b"))), "\"a\\\"b\"");
  EXPECT_EQ(fmt::format("{}", debug(2.0)), "2.0");
  EXPECT_EQ(fmt::format("{}", debug(2.5)), "2.5");
  EXPECT_EQ(fmt::format("{}", debug(std::vector<std::string>{"x", "y"})), "[\"x\", \"y\"]");
}

TEST(DebugFormat, HexBytesAsAList) {
  // 0x01 and 0x0A show that each byte takes two uppercase digits, with a leading zero and no 0x
  // prefix.
  const std::vector<std::uint8_t> bytes = {0x01, 0x0A, 0xFF};
  EXPECT_EQ(debug_hex_bytes(bytes), "[01, 0A, FF]");
  EXPECT_EQ(debug_hex_bytes({}), "[]");
}

TEST(DebugFormat, PlainFloatsDropTheWholeNumberPoint) {
  // fmt alone prints 10.0 as 10, so the debug form has to add the .0 that marks a float.
  EXPECT_EQ(fmt::format("{}", 10.0), "10");
  EXPECT_EQ(fmt::format("{}", debug(10.0)), "10.0");
  EXPECT_EQ(fmt::format("{}", 16.7), "16.7");
  EXPECT_EQ(fmt::format("{}", debug(-0.0)), "-0.0");
}

TEST(DebugFormat, DurationsInTheLargestUnitRoundedHalfUp) {
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t ns;
    int decimals;
    const char* text;
  };
  // 1.25s at one decimal becomes 1.3s, where rounding half to even would give 1.2s. At two
  // decimals 850.254ms goes down to 850.25 and 850.255ms up to 850.26. A negative length prints as
  // zero.
  const Case cases[] = {
      {1'250'000'000, 1, "1.3s"},
      {12'345'000, 1, "12.3ms"},
      {500, 1, "500.0ns"},
      {1'500, 1, "1.5\u00B5s"},
      {12'340'000'000, 2, "12.34s"},
      {850'254'000, 2, "850.25ms"},
      {850'255'000, 2, "850.26ms"},
      // Rounding may carry into the integer part; the unit is chosen before rounding.
      {1'999'950'000, 1, "2.0s"},
      {999'960, 1, "1000.0\u00B5s"},
      {0, 1, "0.0ns"},
      {-5, 1, "0.0ns"},
      {2'000'000'000, 0, "2s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration(nanoseconds(c.ns), c.decimals), c.text) << c.ns;
  }
}

TEST(DebugFormat, DurationsExactInTheirDebugForm) {
  using namespace std::chrono;
  // There is no decimals argument here: trailing zeros go, and 1'000'000'001 ns keeps all nine
  // digits after the point.
  EXPECT_EQ(fmt::format("{}", debug(nanoseconds(1'500'000))), "1.5ms");
  EXPECT_EQ(fmt::format("{}", debug(seconds(2))), "2s");
  EXPECT_EQ(fmt::format("{}", debug(nanoseconds(1'000'000'001))), "1.000000001s");
  EXPECT_EQ(fmt::format("{}", debug(nanoseconds(850))), "850ns");
  EXPECT_EQ(fmt::format("{}", debug(microseconds(12))), "12\u00B5s");
  EXPECT_EQ(fmt::format("{}", debug(nanoseconds(0))), "0ns");
  EXPECT_EQ(fmt::format("{}", debug(std::optional<milliseconds>(milliseconds(1'250)))),
            "Some(1.25s)");
}

}  // namespace
}  // namespace velmor::base
