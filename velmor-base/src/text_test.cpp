// Lossy UTF-8 and UTF-16 decoding, code points, trimming and ASCII case-blind comparison.
#include "velmor-base/src/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmor::base {
namespace {

TEST(Text, Utf8LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string out;
  };
  const Case cases[] = {
      {{'a', 'b'}, "ab"},
      {{0xC3, 0xA9}, "\xC3\xA9"},
      {{0xFF, 'a'},
       "\xEF\xBF\xBD"
       "a"},
      // A truncated three-byte sequence is one subpart.
      {{0xE2, 0x82, 'x'},
       "\xEF\xBF\xBD"
       "x"},
      // A surrogate encoding: the lead is a subpart of its own, then each continuation.
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xF0, 0x9F, 0x98}, "\xEF\xBF\xBD"},
      {{0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

TEST(Text, TrimWhitespaceRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_whitespace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_whitespace("   "), "");
  EXPECT_EQ(trim_whitespace("\xA0x\xC2"), "\xA0x\xC2");  // stray bytes are not white space
  EXPECT_EQ(trim_whitespace("\xC3\xA9 "), "\xC3\xA9");
}

TEST(Text, TrimBlanksTrimsSpacesAndTabsOnly) {
  EXPECT_EQ(trim_blanks(" \t warn \t"), "warn");
  EXPECT_EQ(trim_blanks("\nwarn"), "\nwarn");
  EXPECT_EQ(trim_blanks("  "), "");
}

TEST(Text, Utf16ToStringPairsSurrogatesAndReplacesLoneOnes) {
  struct Case {
    std::vector<std::uint16_t> in;
    std::string out;
  };
  const Case cases[] = {
      {{'a', 'b'}, "ab"},
      {{0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // a pair: U+1F600
      {{0xD83D}, "\xEF\xBF\xBD"},              // high surrogate at the end
      {{0xD83D, 'x'},
       "\xEF\xBF\xBD"
       "x"},                                           // high surrogate before a non-surrogate
      {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // low before high is no pair
      {{'a', 0, 'b'}, std::string("a\0b", 3)},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_string(c.in), c.out);
}

TEST(Text, StringToUtf16PairsAstralCharactersAndReplacesInvalidBytes) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"ab", u"ab"},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b"},
      {"\xF0\x9F\x98", u"\uFFFD"},              // a cut sequence is one maximal subpart
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is no character
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_to_utf16(c.in), c.out) << c.in;
}

TEST(Text, AsciiIequalsFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(ascii_iequals("Save.BIN", "save.bin"));
  EXPECT_FALSE(ascii_iequals("save.bin", "save.bin "));
  EXPECT_FALSE(ascii_iequals("[", "{"));                // 0x5B and 0x7B differ by 0x20 too
  EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89"));  // é and É are not folded
  EXPECT_TRUE(ascii_iequals("", ""));
}

TEST(Text, PlainFloatIsShortestAndNeverUsesAnExponent) {
  const std::pair<float, std::string_view> cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1"},
      {-0.0f, "-0"},
      {1e20f, "100000000000000000000"},
      {1.5e-5f, "0.000015"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(plain_float(value), text) << text;
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::string t = plain_float(tiny);
  EXPECT_EQ(t.find('e'), std::string::npos);
  EXPECT_EQ(std::strtof(t.c_str(), nullptr), tiny);
}

TEST(Text, EscapeControlsLeavesOneLineThatReadsBackUnambiguously) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"plain text, é and 漢", "plain text, é and 漢"},
      {"a\nfake line", "a\\nfake line"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {std::string_view("nul\0bell\a", 9), "nul\\u{0}bell\\u{7}"},
      {"esc\x1b[31m del\x7f", "esc\\u{1b}[31m del\\u{7f}"},
      {"a\\n stays two characters", "a\\\\n stays two characters"},
      {"next line \xc2\x85 and NBSP \xc2\xa0", "next line \\u{85} and NBSP \xc2\xa0"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.escaped) << c.text;
}

TEST(Text, Utf8PrefixNeverSplitsACharacter) {
  const struct {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view prefix;
  } cases[] = {
      {"short", 10, "short"},
      {"abcdef", 3, "abc"},
      {"a\xc3\xa9"
       "b",
       2, "a"},  // é is two bytes: cut before it
      {"a\xc3\xa9"
       "b",
       3, "a\xc3\xa9"},
      {"\xe6\xbc\xa2", 2, ""},  // a three-byte character alone
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix) << c.text;
}

}  // namespace
}  // namespace velmor::base
