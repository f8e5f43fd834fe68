// The generated font's character set and its private-use stand-ins.
#include "velmor-core/src/services/shared_font/font_codes.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "velmor-core/src/services/shared_font/font_code_texts.hpp"

namespace velmor::core::services::shared_font {
namespace {

constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 12> RANGES = {{
    {0x0020, 0x007E},  // ASCII printable
    {0x00A0, 0x017F},  // Latin-1 supplement, Latin Extended-A
    {0x2010, 0x2027},  // dashes, quotation marks, bullets
    {0x2030, 0x203B},  // per mille, primes, reference mark
    {0x20AC, 0x20AC},  // euro sign
    {0x2122, 0x2122},  // trade mark sign
    {0x2190, 0x2199},  // arrows
    {0x2460, 0x2473},  // circled numbers 1-20
    {0x3000, 0x30FF},  // CJK punctuation, hiragana, katakana
    {0xE000, 0xE07F},  // the console's button and symbol characters
    {0xFF01, 0xFF9F},  // full-width forms, half-width katakana
    {0xFFE0, 0xFFE6},  // full-width currency and signs
}};

constexpr std::array<std::pair<std::uint16_t, char32_t>, 21> SUBSTITUTES = {{
    {0xE000, U'A'}, {0xE001, U'B'}, {0xE002, U'X'}, {0xE003, U'Y'}, {0xE004, U'L'}, {0xE005, U'R'},
    {0xE006, U'+'}, {0xE015, U'★'}, {0xE016, U'☆'}, {0xE017, U'♥'}, {0xE019, U'→'}, {0xE01A, U'←'},
    {0xE01B, U'↑'}, {0xE01C, U'↓'}, {0xE052, U'L'}, {0xE053, U'R'}, {0xE073, U'•'}, {0xE079, U'↑'},
    {0xE07A, U'↓'}, {0xE07B, U'←'}, {0xE07C, U'→'},
}};

std::vector<std::uint16_t> make_shared_font_codes() {
  std::vector<std::uint16_t> codes{0x3000};
  for (const std::uint16_t code : japanese_text_codes()) codes.push_back(code);
  for (const auto& [first, last] : RANGES) {
    for (std::uint32_t code = first; code <= last; ++code) {
      codes.push_back(static_cast<std::uint16_t>(code));
    }
  }
  for (const std::uint16_t code : chinese_text_codes()) codes.push_back(code);
  std::erase_if(codes, [](std::uint16_t code) { return is_surrogate(code); });
  std::ranges::sort(codes);
  const auto [end, last] = std::ranges::unique(codes);
  codes.erase(end, last);
  return codes;
}

}  // namespace

const std::vector<std::uint16_t>& shared_font_codes() {
  // Sorting the tables costs more than a build's serial rest: made once.
  static const std::vector<std::uint16_t> codes = make_shared_font_codes();
  return codes;
}

std::optional<char32_t> substitute_for(std::uint16_t code) {
  const auto* it = std::ranges::find(SUBSTITUTES, code, &std::pair<std::uint16_t, char32_t>::first);
  if (it == SUBSTITUTES.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmor::core::services::shared_font
