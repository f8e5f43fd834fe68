// Lossy UTF-8 decoding and trimming.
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

}  // namespace
}  // namespace velmor::base
