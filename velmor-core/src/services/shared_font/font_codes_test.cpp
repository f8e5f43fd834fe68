// The generated font's character set and the stand-ins of the private-use characters.
#include "velmor-core/src/services/shared_font/font_codes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "velmor-core/src/services/shared_font/font_code_texts.hpp"

namespace velmor::core::services::shared_font {
namespace {

TEST(SharedFontCodes, TheSetHoldsBothTextsAndTheRangesOnce) {
  EXPECT_EQ(japanese_text_codes().size(), 6'953u);
  EXPECT_EQ(chinese_text_codes().size(), 2'446u);
  EXPECT_TRUE(std::ranges::is_sorted(chinese_text_codes()));

  const std::vector<std::uint16_t> codes = shared_font_codes();
  // The sources give 6,953 + 2,446 text codes, 937 range codes and one leading 0x3000, 10,337 in
  // all; the set keeps 8,474 once repeats are gone.
  EXPECT_EQ(codes.size(), 8'474u);
  // Looks for a neighbour pair where the first is greater than or equal to the second, so one
  // check catches both a repeat and a wrong order.
  EXPECT_TRUE(std::ranges::adjacent_find(codes, std::greater_equal<>()) == codes.end())
      << "not strictly ascending";
  // No line breaks or other controls, no surrogates.
  EXPECT_GE(codes.front(), 0x20);
  EXPECT_TRUE(std::ranges::none_of(codes, [](std::uint16_t c) { return is_surrogate(c); }));

  const auto has = [&](std::uint16_t code) { return std::ranges::binary_search(codes, code); };
  struct Case {
    std::uint16_t code;
    bool in;
  };
  // Range edges come with the code just outside where that is absent, such as 0x017F in and 0x0180
  // out, so a bound off by one shows.
  const std::vector<Case> cases = {
      {0x0020, true}, {0x007E, true},  {0x007F, false}, {0x009F, false},  // ASCII, controls
      {0x00A0, true}, {0x017F, true},  {0x0180, false},                   // Latin
      {0x3000, true}, {0x30FF, true},  {0x3042, true},                    // kana
      {0x2160, true}, {0x337B, true},  {0x2252, true},                    // code page 932's row 13
      {0x4E9C, true}, {0x7199, true},                                     // JIS X 0208 kanji
      {0x8FDB, true}, {0x573A, true},                                     // GB 2312
      {0x4E3C, true}, {0x561A, true},  {0x6D44, true},  {0x7606, true},   // the seven
      {0x7832, true}, {0x7947, true},  {0x98EF, true},                    //
      {0xE000, true}, {0xE07F, true},  {0xE080, false},                   // button characters
      {0xFF01, true}, {0xFF9F, true},  {0xFFA0, false},                   // full and half width
      {0xFFE6, true}, {0xFFE7, false}, {0x20AC, true},  {0x2122, true},  {0x2473, true},
  };
  for (const Case& c : cases) EXPECT_EQ(has(c.code), c.in) << std::hex << c.code;
}

TEST(SharedFontCodes, PrivateUseCharactersHaveTheirStandIns) {
  struct Case {
    std::uint16_t code;
    std::optional<char32_t> substitute;
  };
  // 0xE007 falls in a gap of the table, 0xE07D lies just past its last entry, and 0x0041 is an
  // ordinary letter: all three must give nothing.
  const std::vector<Case> cases = {
      {0xE000, U'A'},         {0xE003, U'Y'}, {0xE006, U'+'}, {0xE007, std::nullopt},
      {0xE015, U'★'},         {0xE017, U'♥'}, {0xE019, U'→'}, {0xE01C, U'↓'},
      {0xE052, U'L'},         {0xE073, U'•'}, {0xE07C, U'→'}, {0xE07D, std::nullopt},
      {0x0041, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(substitute_for(c.code), c.substitute) << std::hex << c.code;
}

}  // namespace
}  // namespace velmor::core::services::shared_font
