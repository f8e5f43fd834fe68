// Tests of the base helpers: byte readers, lossy UTF-8, debug forms, the log filter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::base {
namespace {

// Five bytes hold a four-byte field only at offsets 0 and 1. At offset 2 the field would need a
// sixth byte, so the reader gives nothing instead of a partial value.
TEST(Bytes, ReadersCheckBoundsWithoutOverflow) {
  const std::vector<std::uint8_t> b{0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(read_le<std::uint32_t>(b, 0), 0x04030201u);
  EXPECT_EQ(read_be<std::uint32_t>(b, 1), 0x02030405u);
  EXPECT_EQ(read_le<std::uint32_t>(b, 2), std::nullopt);
  // The offset is the largest 64-bit value, so adding the field's width of 2 would wrap round to 1
  // and seem to fit. The check must not form that sum.
  EXPECT_EQ(read_le<std::uint16_t>(b, ~std::uint64_t{0}), std::nullopt);
  EXPECT_FALSE(fits(2, ~std::uint64_t{0}, 5));
  // An empty range that starts exactly at the end counts as inside.
  EXPECT_TRUE(fits(5, 0, 5));
  EXPECT_FALSE(sub_bytes(b, 4, 2).has_value());
}

TEST(Text, Utf8LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string out;
  };
  // A replacement followed by "a" is written as two literals because a hex escape takes in every
  // hex digit after it, and a is one. The last row holds two bytes that cannot start a sequence
  // here, so each gets its own replacement.
  const Case cases[] = {
      {{'a', 'b'}, "ab"},
      {{0xC3, 0xA9}, "\xC3\xA9"},
      {{0xFF, 'a'}, "\xEF\xBF\xBD" "a"},
      // A truncated three-byte sequence is one subpart.
      {{0xE2, 0x82, 'x'}, "\xEF\xBF\xBD" "x"},
      // A surrogate encoding: the lead is a subpart of its own, then each continuation.
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xF0, 0x9F, 0x98}, "\xEF\xBF\xBD"},
      {{0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
  // These bytes follow the three-byte pattern and would decode to U+D800, but UTF-8 excludes
  // surrogates.
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

TEST(DebugFormat, ListsOptionalsStringsAndFloats) {
  const std::vector<int> v{78, 67, 67, 72};
  EXPECT_EQ(fmt::format("{}", debug(v)), "[78, 67, 67, 72]");
  EXPECT_EQ(fmt::format("{}", debug(std::vector<int>{})), "[]");
  EXPECT_EQ(fmt::format("{}", debug(std::optional<int>{50})), "Some(50)");
  EXPECT_EQ(fmt::format("{}", debug(std::optional<int>{})), "None");
  // The debug form adds the outer quotes and escapes the inner one, so the text shows where the
  // string begins and ends.
  EXPECT_EQ(fmt::format("{}", debug(std::string("a\"b"))), "\"a\\\"b\"");
  EXPECT_EQ(fmt::format("{}", debug(2.0)), "2.0");
  EXPECT_EQ(fmt::format("{}", debug(2.5)), "2.5");
  EXPECT_EQ(fmt::format("{}", debug(std::vector<std::string>{"x", "y"})), "[\"x\", \"y\"]");
}

// The same value prints differently with and without the wrapper: 10.0 is "10" plain and "10.0" in
// debug form. Negative zero keeps its sign.
TEST(DebugFormat, PlainFloatsDropTheWholeNumberPoint) {
  EXPECT_EQ(fmt::format("{}", 10.0), "10");
  EXPECT_EQ(fmt::format("{}", debug(10.0)), "10.0");
  EXPECT_EQ(fmt::format("{}", 16.7), "16.7");
  EXPECT_EQ(fmt::format("{}", debug(-0.0)), "-0.0");
}

// Ties go up, not to the even digit: 1.25 s at one decimal gives 1.3, and 850.255 ms at two gives
// 850.26. Negative durations print as zero.
TEST(DebugFormat, DurationsInTheLargestUnitRoundedHalfUp) {
  using std::chrono::nanoseconds;
  struct Case {
    // Signed, so that the table can hold a duration below zero.
    std::int64_t ns;
    int decimals;
    const char* text;
  };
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
    // The input is added to the message because a failure inside the loop would not tell which row
    // it came from.
    EXPECT_EQ(format_duration(nanoseconds(c.ns), c.decimals), c.text) << c.ns;
  }
}

// Nothing is rounded here: one nanosecond over a second keeps all nine decimals, while trailing
// zeros are dropped.
TEST(DebugFormat, DurationsExactInTheirDebugForm) {
  using namespace std::chrono;
  EXPECT_EQ(fmt::format("{}", debug(nanoseconds(1'500'000))), "1.5ms");
  EXPECT_EQ(fmt::format("{}", debug(seconds(2))), "2s");
  EXPECT_EQ(fmt::format("{}", debug(nanoseconds(1'000'000'001))), "1.000000001s");
  EXPECT_EQ(fmt::format("{}", debug(nanoseconds(850))), "850ns");
  EXPECT_EQ(fmt::format("{}", debug(microseconds(12))), "12\u00B5s");
  EXPECT_EQ(fmt::format("{}", debug(nanoseconds(0))), "0ns");
  // The unit follows the value and not the chrono type, so 1'250 milliseconds print in seconds,
  // inside the optional's own form.
  EXPECT_EQ(fmt::format("{}", debug(std::optional<milliseconds>(milliseconds(1'250)))), "Some(1.25s)");
}

TEST(Text, TrimWhitespaceRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_whitespace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_whitespace("   "), "");
  // These two bytes in the order C2 A0 would be a no-break space. Apart they are not, so trimming
  // has to match whole sequences and not single bytes.
  EXPECT_EQ(trim_whitespace("\xA0x\xC2"), "\xA0x\xC2");  // stray bytes are not white space
  EXPECT_EQ(trim_whitespace("\xC3\xA9 "), "\xC3\xA9");
}

TEST(LogFilter, MostSpecificDirectiveWins) {
  using log::Level;
  struct Case {
    const char* spec;
    const char* target;
    Level level;
  };
  // A directive covers its target and the modules below it after "::", so velmor_fs=debug reaches
  // velmor_fs::layered but not velmor_fsx, which falls back to warn. A name without a level turns
  // on Trace, and an empty spec leaves Error.
  const Case cases[] = {
      {"info", "velmor_fs", Level::Info},
      {"warn,velmor_fs=debug", "velmor_fs", Level::Debug},
      {"warn,velmor_fs=debug", "velmor_fs::layered", Level::Debug},
      {"warn,velmor_fs=debug", "velmor_fsx", Level::Warn},
      {"velmor_core=trace,velmor_core::loader=off", "velmor_core::loader", Level::Off},
      {"velmor_core=trace,velmor_core::loader=off", "velmor_core::memory", Level::Trace},
      {"", "velmor_fs", Level::Error},
      {"velmor_cpu", "velmor_cpu::vfp", Level::Trace},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::filter_level(c.spec, c.target), c.level) << c.spec << " / " << c.target;
  }
}

TEST(Log, OnceAndOnceSet) {
  log::Once once;
  EXPECT_TRUE(once.first());
  EXPECT_FALSE(once.first());
  // Each key has its own first time, so 2 still counts as new after 1 was seen.
  log::OnceSet<std::uint32_t> keyed;
  EXPECT_TRUE(keyed.first(1));
  EXPECT_TRUE(keyed.first(2));
  EXPECT_FALSE(keyed.first(1));
}

}  // namespace
}  // namespace velmor::base
