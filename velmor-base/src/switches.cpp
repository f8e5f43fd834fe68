// Parsing of environment-switch values; the grammars are checked by hand, independent of the
// locale (strtod alone would accept hexadecimal and read the locale's decimal point).
#include "velmor-base/src/switches.hpp"

#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale is POSIX
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): strtod_l is POSIX

#include <cmath>
#include <cstdlib>
#include <limits>

#include "velmor-base/src/text.hpp"

namespace velmor::base {
namespace {

// Turns the text of environment variables into numbers, words, lists and paths. Each env_ reader
// for a number or list fetches the value through env_text, which drops text that is not valid
// UTF-8, and hands it to the matching parser; the list parsers split at commas and treat each
// piece by itself. Failure is an empty optional or a missing list entry, never an error, so a
// caller can't tell a malformed value from an unset one.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

// Digits with an optional point (at least one digit in all) and an optional exponent.
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "e5" fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (exponent_digits == 0) return false;
  }
  // Anything left over refuses the whole text: "16ms" stops at index 2 of 4.
  return i == s.size();
}

// Correctly rounded conversion of a checked literal in the "C" locale: overflow gives an
// infinity, underflow zero or a subnormal.
double convert_decimal(std::string_view s) {
  // Made once, on the first conversion, and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminating null, which a view into longer text may lack.
  const std::string copy(s);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Calls f on every piece between commas, empty ones included: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty piece. Dropping pieces is left to f.
template <class F>
void for_each_piece(std::string_view text, F&& f) {
  while (true) {
    const auto comma = text.find(',');
    // Without a comma the position is npos, and substr then gives all that remains.
    f(text.substr(0, comma));
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap silently. With value at
    // 1844674407370955161, a next digit of 5 just fits and gives the 64-bit maximum; a 6 lowers
    // the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<double> parse_fraction(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    // The sign comes off once, here; is_decimal_literal accepts none, so "--1" fails.
    s.remove_prefix(1);
  }
  double value;
  if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (ascii_iequals(s, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal_literal(s)) {
    value = convert_decimal(s);
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::uint32_t> parse_hex_word(std::string_view text) {
  std::string_view s = trim_whitespace(text);
  while (s.starts_with("0x")) s.remove_prefix(2);
  // A lone sign has no digits. "-1" gets past this line but fails in the loop, where "-" is no
  // hexadecimal digit.
  if (s.empty() || s == "+" || s == "-") return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  std::uint32_t value = 0;
  for (const char c : s) {
    const auto d = hex_digit(c);
    if (!d) return std::nullopt;
    // Above this value the shift by 4 would push bits out of the 32-bit word. Testing the value
    // and not the length lets leading zeros through: "000000010" is 0x10.
    if (value > 0x0FFFFFFFu) return std::nullopt;
    value = (value << 4) | *d;
  }
  return value;
}

std::vector<std::uint32_t> parse_hex_list(std::string_view text) {
  std::vector<std::uint32_t> words;
  for_each_piece(text, [&](std::string_view piece) {
    if (const auto w = parse_hex_word(piece)) words.push_back(*w);
  });
  return words;
}

std::vector<std::string> parse_text_list(std::string_view text) {
  std::vector<std::string> entries;
  for_each_piece(text, [&](std::string_view piece) {
    piece = trim_whitespace(piece);
    // Checked after trimming, so a piece of blanks is dropped as well.
    if (piece.empty()) return;
    std::string entry(piece);
    for (char& c : entry) c = ascii_lower(c);
    entries.push_back(std::move(entry));
  });
  return entries;
}

bool env_present(const char* name) {
  return std::getenv(name) != nullptr;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  // Copied at once, because a later change to the environment may invalidate the pointer from
  // getenv.
  return std::string(value);
}

bool env_zero_off(const char* name) {
  const auto text = env_text(name);
  // A variable set to an empty text counts as on; one that is unset or not valid UTF-8 counts as
  // off.
  return text && *text != "0";
}

std::optional<std::uint64_t> env_unsigned(const char* name) {
  return env_text(name).and_then([](const std::string& t) { return parse_unsigned(t); });
}

std::optional<double> env_fraction(const char* name) {
  return env_text(name).and_then([](const std::string& t) { return parse_fraction(t); });
}

std::vector<std::uint32_t> env_hex_list(const char* name) {
  const auto text = env_text(name);
  return text ? parse_hex_list(*text) : std::vector<std::uint32_t>{};
}

std::vector<std::string> env_text_list(const char* name) {
  const auto text = env_text(name);
  return text ? parse_text_list(*text) : std::vector<std::string>{};
}

std::optional<std::filesystem::path> env_path(const char* name) {
  // Goes round env_text and its UTF-8 check, since a file name on POSIX may hold other bytes.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace velmor::base
