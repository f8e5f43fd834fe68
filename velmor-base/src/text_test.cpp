// Lossy UTF-8 decoding, code points, trimming and ASCII case folding.
#include "velmor-base/src/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

TEST(Text, TrimWhitespaceRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_whitespace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_whitespace("   "), "");
  EXPECT_EQ(trim_whitespace("\xA0x\xC2"), "\xA0x\xC2");  // stray bytes are not white space
  EXPECT_EQ(trim_whitespace("\xC3\xA9 "), "\xC3\xA9");
}

TEST(Text, CodePointsRoundTripThroughUtf8) {
  std::string out;
  for (const std::uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0x10FFFFu}) append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  std::vector<std::uint32_t> back;
  for (std::size_t i = 0; i < out.size();) back.push_back(next_code_point(out, i));
  EXPECT_EQ(back, (std::vector<std::uint32_t>{0x41, 0xE9, 0x20AC, 0x1F600, 0x10FFFF}));
  // An invalid byte is one U+FFFD and one byte.
  std::size_t i = 0;
  EXPECT_EQ(next_code_point("\xFFz", i), 0xFFFDu);
  EXPECT_EQ(i, 1u);
}

TEST(Text, AsciiCaseFoldingAndBlanks) {
  EXPECT_TRUE(ascii_iequal("Data.BIN", "data.bin"));
  EXPECT_FALSE(ascii_iequal("data.bin", "data.bi"));
  EXPECT_FALSE(ascii_iequal("\xC3\xA9", "\xC3\x89"));  // only A-Z fold
  EXPECT_FALSE(ascii_iequal("[", "{"));  // 0x5B and 0x7B differ by the case bit, not letters
  EXPECT_EQ(trim_blanks(" \t warn \t"), "warn");
  EXPECT_EQ(trim_blanks("\nwarn"), "\nwarn");  // spaces and tabs only
  EXPECT_EQ(trim_blanks("  "), "");
}

}  // namespace
}  // namespace velmor::base
