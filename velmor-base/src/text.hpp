// Text helpers: lossy UTF-8 decoding, validation, decoding and encoding of code points, trimming,
// and ASCII case folding (file and switch names are case-blind in ASCII only).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmor::base {

// Decodes bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::span<const std::uint8_t> bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text without leading and trailing white space (the Unicode White_Space characters,
// read as UTF-8; bytes that are not valid UTF-8 are never white space).
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);

// The text without leading and trailing spaces and tabs.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

// The code point of the UTF-8 sequence at text[i], advancing i past it; U+FFFD (one byte
// consumed) where the bytes there are not valid UTF-8.
[[nodiscard]] std::uint32_t next_code_point(std::string_view text, std::size_t& i);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code_point);

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when A-Z and a-z are taken as the same letters; every other byte compares as it is.
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace velmor::base
