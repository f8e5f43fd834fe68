// Tests of the switch value kinds: parsers over texts and readers over the environment.
#include "velmor-base/src/switches.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): setenv is POSIX

#include <cmath>
#include <limits>
#include <thread>

namespace velmor::base {
namespace {

using U64 = std::optional<std::uint64_t>;

// Runs tables of texts through each parser, then sets one real environment variable to check that
// the readers treat unset, empty and malformed values as their kind requires, and last races
// threads on a OnceCell. Most rows sit at an edge of a grammar, so a change that loosens or
// tightens a parser should show up as a single named row.
TEST(Switches, UnsignedNumbers) {
  struct Case {
    const char* text;
    U64 value;
  };
  // The largest 64-bit value passes and the next one up fails. Only one "+" is taken, and no "-",
  // not even for zero; blanks are not trimmed here, unlike in the hexadecimal and list parsers.
  const Case cases[] = {
      {"0", 0},
      {"5", 5},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.value) << '"' << c.text << '"';
}

TEST(Switches, DecimalFractions) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // One digit on either side of the point is enough. Values out of range are still literals:
  // "1e400" becomes infinity and "1e-400" zero.
  const Case cases[] = {
      {"16.7", 16.7},
      {"1e1", 10.0},
      {"1E+1", 10.0},
      {"2.5e-1", 0.25},
      {"+3", 3.0},
      {"-3", -3.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"INF", inf},
      {"-Infinity", -inf},
      {"1e400", inf},
      {"1e-400", 0.0},
      {"16ms", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x10", std::nullopt},
      {"0x1p3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"infin", std::nullopt},
      {"nan(1)", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fraction(c.text), c.value) << '"' << c.text << '"';
  // Kept out of the table because NaN compares unequal to itself.
  const auto nan = parse_fraction("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(Switches, HexWords) {
  using W = std::optional<std::uint32_t>;
  struct Case {
    const char* text;
    W value;
  };
  // Prefixes are stripped repeatedly and before the "+", so "0x0x1f" and "0x+30" pass while "++1"
  // fails. "100000000" needs 33 bits, yet "000000010" has as many digits and fits. In "0X40" the
  // capital X is neither part of a prefix nor a digit.
  const Case cases[] = {
      {"1f", 0x1F},
      {"0x1000", 0x1000},
      {"0x0x1f", 0x1F},
      {"  0xABCDEF01\t", 0xABCDEF01},
      {"+30", 0x30},
      {"0x+30", 0x30},
      {"000000010", 0x10},
      {"ffffffff", 0xFFFFFFFF},
      {"100000000", std::nullopt},
      {"0X40", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"zz", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_word(c.text), c.value) << '"' << c.text << '"';
}

TEST(Switches, Lists) {
  // A bad piece costs only itself: "zz", the empty piece and "0X40" vanish, and their neighbours
  // stay in order.
  EXPECT_EQ(parse_hex_list("0x1000, 2000,zz,,+30,0X40"),
            (std::vector<std::uint32_t>{0x1000, 0x2000, 0x30}));
  // Duplicates and order are kept; the list is not a set.
  EXPECT_EQ(parse_hex_list("5,5,1"), (std::vector<std::uint32_t>{5, 5, 1}));
  EXPECT_TRUE(parse_hex_list("").empty());
  EXPECT_EQ(parse_text_list(" 1F00 ,,abc"), (std::vector<std::string>{"1f00", "abc"}));
  EXPECT_EQ(parse_text_list("A, A"), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(parse_text_list(" , ").empty());
}

// The readers over the environment: unset, empty, "0" and text that is not UTF-8 per kind.
TEST(Switches, ReadersPerKind) {
  constexpr const char* NAME = "VELMOR_SWITCH_READER_TEST";
  struct Case {
    const char* value;  // null: unset
    bool present;
    bool zero_off;
    U64 number;
    bool has_text;
    bool has_path;
  };
  // The last row shows where the kinds part: a lone 0xFF byte is no valid UTF-8, so the variable
  // is present and usable as a path, yet has no text and counts as off.
  const Case cases[] = {
      {nullptr, false, false, std::nullopt, false, false},
      {"", true, true, std::nullopt, true, true},
      {"0", true, false, 0, true, true},
      {"12", true, true, 12, true, true},
      {"\xFF", true, false, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv(NAME);
    } else {
      // The 1 allows overwriting; without it the value from the row before would stay.
      setenv(NAME, c.value, 1);
    }
    const char* shown = c.value == nullptr ? "(unset)" : c.value;
    EXPECT_EQ(env_present(NAME), c.present) << shown;
    EXPECT_EQ(env_zero_off(NAME), c.zero_off) << shown;
    EXPECT_EQ(env_unsigned(NAME), c.number) << shown;
    EXPECT_EQ(env_text(NAME).has_value(), c.has_text) << shown;
    EXPECT_EQ(env_path(NAME).has_value(), c.has_path) << shown;
  }
  // The literal is split because a hexadecimal escape takes every hexadecimal digit that follows,
  // so the "1" would become part of it.
  setenv(NAME,
         "\xFF"
         "1,2",
         1);
  // The UTF-8 check covers the whole value, so even the good piece "2" is lost.
  EXPECT_TRUE(env_hex_list(NAME).empty());
  EXPECT_TRUE(env_text_list(NAME).empty());
  EXPECT_EQ(env_path(NAME), std::filesystem::path("\xFF"
                                                  "1,2"));
  setenv(NAME, "1,2", 1);
  EXPECT_EQ(env_hex_list(NAME), (std::vector<std::uint32_t>{1, 2}));
  // The comma is never a decimal point, whatever the locale.
  EXPECT_EQ(env_fraction(NAME), std::nullopt);
  unsetenv(NAME);
}

TEST(Switches, OnceCellRunsItsInitialiserOnceAcrossThreads) {
  OnceCell<int> cell;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  // Eight threads race for the first call; each must see 42, whether it ran the initialiser,
  // waited for it or came later.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      EXPECT_EQ(cell.get([&] {
        calls.fetch_add(1);
        return 42;
      }),
                42);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  // The cell is already filled, so this initialiser is not run and the first value stands.
  EXPECT_EQ(cell.get([] { return 7; }), 42);
}

}  // namespace
}  // namespace velmor::base
