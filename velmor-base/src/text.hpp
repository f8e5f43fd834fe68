// Text helpers: lossy UTF-8 and UTF-16 decoding and encoding, UTF-8 validation, trimming and
// ASCII case folding (file and switch names are case-blind in ASCII only), and the plain
// decimal form of a float.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmor::base {

// Decodes bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::span<const std::uint8_t> bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Decodes UTF-16 code units as UTF-8, each unpaired surrogate replaced by U+FFFD. Zero units
// are kept; a caller that wants a terminated text cuts the units first.
[[nodiscard]] std::string utf16_to_string(std::span<const std::uint16_t> units);

// Encodes text as UTF-16 code units (characters above U+FFFF as surrogate pairs); bytes that
// are not valid UTF-8 become U+FFFD, as utf8_lossy replaces them.
[[nodiscard]] std::u16string string_to_utf16(std::string_view text);

// Equal when the texts differ at most in the case of ASCII letters (other bytes compare exactly).
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);

// The text without leading and trailing white space (the Unicode White_Space characters,
// read as UTF-8; bytes that are not valid UTF-8 are never white space).
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);

// Calls `visit` with each line of the text: split at line feeds, a carriage return before one
// removed; a line feed at the very end starts no further line.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
  }
}

// The text without leading and trailing spaces and tabs.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

// A float in plain decimal notation, never with an exponent, with the fewest digits that read
// back as the same float: "0.1", "-0", "100000000000000000000", "NaN", "inf", "-inf".
[[nodiscard]] std::string plain_float(float value);

// Outside text made safe for one log line: "\\", "\n", "\r", "\t", and "\u{..}" (hex) for the
// other C0 and C1 controls and DEL; everything else unchanged.
[[nodiscard]] std::string escape_controls(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that ends before a character's first
// byte, so a cut never splits a UTF-8 sequence.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace velmor::base
