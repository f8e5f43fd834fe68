// The record reader's positions and the texts of malformed JSON. The parser tells only that the
// text is malformed; the reason is found again here, from the last well-formed token on.
#include "velmor/src/updater/json_errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velmor::updater::json {
namespace {

// Only the four blanks JSON allows; std::isspace would also accept vertical tab and form feed.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Both letter cases count; -1 marks a character that is no hex digit, and unicode_escape tests for
// a negative result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // checks below.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t n = 0;
  // These bounds hold for the second byte only and are narrowed for some leads; later bytes take
  // the full 0x80 to 0xBF range.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // Leads 0xC0 and 0xC1 could only encode values below 0x80, which fit in one byte, so they are
  // refused.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    // Refuses overlong forms: E0 9F BF would be U+07FF, which fits in two bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Tested before the continuation bytes are read, so a sequence cut off by the end of the text
  // gives 0 rather than a read past it.
  if (text.size() - at < n) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  }
  return n;
}

// Finds the reason of one malformed text.
class Diagnosis {
 public:
  explicit Diagnosis(std::string_view text) : text_(text), size_(text.size()) {}

  // Takes up the grammar again at `from`. Reasons are paired with a count of bytes read, so a
  // fault at index `at` is passed on as at + 1.
  [[nodiscard]] std::string at_place(std::size_t from, Place place) const {
    const std::size_t at = skip_blanks(text_, from);
    const bool end = at == size_;
    switch (place) {
      case Place::TopValue:
        return value(at);
      case Place::TopEnd:
        return fail("trailing characters", at + 1);
      case Place::ArrayStart:
        return end ? fail("EOF while parsing a list", size_) : value(at);
      case Place::ArrayNext:
        if (end) return fail("EOF while parsing a list", size_);
        if (text_[at] != ',') return fail("expected `,` or `]`", at + 1);
        return after_comma(at, ']', false);
      case Place::ArrayFull: {
        // A record reads its fields only; anything but the end after them is left over.
        if (end) return fail("EOF while parsing a list", size_);
        if (text_[at] != ',') return fail("trailing characters", at + 1);
        // After the last field `, ]` is a trailing comma, while `, 5` or a comma at the end of the
        // text is trailing characters.
        const std::size_t next = skip_blanks(text_, at + 1);
        if (next < size_ && text_[next] == ']') return fail("trailing comma", next + 1);
        return fail("trailing characters", next + 1);
      }
      case Place::ObjectStart:
        if (end) return fail("EOF while parsing an object", size_);
        return key(at);
      case Place::ObjectColon:
        if (end) return fail("EOF while parsing an object", size_);
        if (text_[at] != ':') return fail("expected `:`", at + 1);
        return value(skip_blanks(text_, at + 1));
      case Place::ObjectNext:
        if (end) return fail("EOF while parsing an object", size_);
        if (text_[at] != ',') return fail("expected `,` or `}`", at + 1);
        return after_comma(at, '}', true);
    }
    return fail("expected value", at + 1);
  }

 private:
  // `read` is clamped: at the end of the text the last byte is where reading stopped.
  [[nodiscard]] std::string fail(std::string_view reason, std::size_t read) const {
    return error_at(text_, std::min(read, size_), reason);
  }

  // `comma` is the index of the comma. The end of the text is ruled out here because key() reads
  // text_[at] unchecked; it is reported as a missing value even where a key was due.
  [[nodiscard]] std::string after_comma(std::size_t comma, char close, bool key_next) const {
    const std::size_t at = skip_blanks(text_, comma + 1);
    if (at == size_) return fail("EOF while parsing a value", size_);
    if (text_[at] == close) return fail("trailing comma", at + 1);
    return key_next ? key(at) : value(at);
  }

  [[nodiscard]] std::string key(std::size_t at) const {
    if (text_[at] != '"') return fail("key must be a string", at + 1);
    return string(at);
  }

  // `at` is past the blanks before the value.
  [[nodiscard]] std::string value(std::size_t at) const {
    if (at == size_) return fail("EOF while parsing a value", size_);
    const char c = text_[at];
    if (c == '"') return string(at);
    if (c == '-' || is_digit(c)) return number(at);
    if (c == 't') return literal(at, "true");
    if (c == 'f') return literal(at, "false");
    if (c == 'n') return literal(at, "null");
    return fail("expected value", at + 1);
  }

  // value() has matched the first letter, so comparison starts at the second. For "trux" at 0 the
  // mismatch is at k = 3, giving column 4.
  [[nodiscard]] std::string literal(std::size_t at, std::string_view word) const {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (at + k == size_) return fail("EOF while parsing a value", size_);
      if (text_[at + k] != word[k]) return fail("expected ident", at + k + 1);
    }
    return fail("expected value", at + 1);
  }

  // Follows the JSON number grammar part by part and stops at the first break: "1.x" fails at the
  // x, column 3, and "-" alone fails as the end of the text.
  [[nodiscard]] std::string number(std::size_t at) const {
    std::size_t k = at;
    // One or more digits at k; nothing when they are there.
    const auto digits = [&]() -> std::optional<std::string> {
      if (k == size_) return fail("EOF while parsing a value", size_);
      if (!is_digit(text_[k])) return fail("invalid number", k + 1);
      while (k < size_ && is_digit(text_[k])) ++k;
      return std::nullopt;
    };
    if (text_[k] == '-') ++k;
    if (k < size_ && text_[k] == '0') {
      ++k;
      // A leading zero must stand alone: "01" stops at the second digit, with two bytes read, the
      // same count RecordEvents::number reports.
      if (k < size_ && is_digit(text_[k])) return fail("invalid number", k + 1);
    } else if (auto failed = digits()) {
      return *failed;
    }
    if (k < size_ && text_[k] == '.') {
      ++k;
      if (auto failed = digits()) return *failed;
    }
    if (k < size_ && (text_[k] == 'e' || text_[k] == 'E')) {
      ++k;
      if (k < size_ && (text_[k] == '+' || text_[k] == '-')) ++k;
      if (auto failed = digits()) return *failed;
    }
    // A well-formed number refused: its value is too large for a double.
    return fail("number out of range", k);
  }

  // Walks the string from its opening quote at `at`. Control characters, bad escapes and a missing
  // closing quote are reported where they occur, ahead of any earlier bytes that are not UTF-8.
  [[nodiscard]] std::string string(std::size_t at) const {
    bool valid_text = true;
    std::size_t k = at + 1;
    for (;;) {
      if (k == size_) return fail("EOF while parsing a string", size_);
      const auto c = static_cast<std::uint8_t>(text_[k]);
      // k stays on the closing quote, so k + 1 below counts that quote as read.
      if (c == '"') break;
      if (c < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string", k + 1);
      if (c == '\\') {
        ++k;
        if (k == size_) return fail("EOF while parsing a string", size_);
        const char e = text_[k];
        if (e == 'u') {
          // unicode_escape has already moved k past the escape, so the loop goes on without
          // another step.
          if (auto failed = unicode_escape(k)) return *failed;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return fail("invalid escape", k + 1);
        }
        ++k;
        continue;
      }
      if (c < 0x80) {
        ++k;
        continue;
      }
      const std::size_t n = utf8_length(text_, k);
      if (n == 0) {
        // Moves one byte on and keeps scanning, since a later control character or missing quote
        // takes precedence over this fault.
        valid_text = false;
        ++k;
      } else {
        k += n;
      }
    }
    // Bytes that are not UTF-8 tell once the string is whole.
    if (!valid_text) return fail("invalid unicode code point", k + 1);
    return fail("expected value", at + 1);
  }

  // `k` is at the 'u' of an escape; moves it past the escape (and a trailing surrogate's).
  [[nodiscard]] std::optional<std::string> unicode_escape(std::size_t& k) const {
    // Reads four hex digits at `from` into `unit`. Callers keep `from` at or below size_, so the
    // subtraction cannot wrap.
    const auto four = [&](std::size_t from, unsigned& unit) -> std::optional<std::string> {
      if (size_ - from < 4) return fail("EOF while parsing a string", size_);
      unit = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_value(text_[from + i]);
        if (digit < 0) return fail("invalid escape", from + 4);
        unit = unit * 16 + static_cast<unsigned>(digit);
      }
      return std::nullopt;
    };
    unsigned unit = 0;
    if (auto failed = four(k + 1, unit)) return failed;
    // The 'u' and its four digits.
    k += 5;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape", k);
    // Outside the surrogate range the unit is a whole code point and needs no second escape.
    if (unit < 0xD800 || unit > 0xDBFF) return std::nullopt;
    if (k == size_) return fail("EOF while parsing a string", size_);
    // The offending character is not counted here, so the position is the last hex digit; below,
    // where a backslash did follow, that backslash is counted.
    if (text_[k] != '\\') return fail("unexpected end of hex escape", k);
    if (k + 1 == size_) return fail("EOF while parsing a string", size_);
    if (text_[k + 1] != 'u') return fail("unexpected end of hex escape", k + 1);
    unsigned trailing = 0;
    if (auto failed = four(k + 2, trailing)) return failed;
    // The backslash, the 'u' and four digits of the second escape.
    k += 6;
    if (trailing < 0xDC00 || trailing > 0xDFFF) {
      return fail("lone leading surrogate in hex escape", k);
    }
    return std::nullopt;
  }

  // A view, not a copy: the text must outlive this object.
  std::string_view text_;
  std::size_t size_;
};

}  // namespace

// Returns the size of the text when only blanks remain, and leaves an `at` already past the end
// unchanged.
std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// In `"a" : 1`, starting at 3 after the key, this gives 6, the index of the 1. Which separator
// stands there is not checked.
std::size_t token_start(std::string_view text, std::size_t at) {
  at = skip_blanks(text, at);
  if (at < text.size() && (text[at] == ',' || text[at] == ':')) at = skip_blanks(text, at + 1);
  return at;
}

// A backslash is stepped over together with the character after it, so `\"` does not end the
// string. That step can pass the end of the text, hence the clamp.
std::size_t string_end(std::string_view text, std::size_t at) {
  std::size_t k = at + 1;
  while (k < text.size() && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
  return std::min(k + 1, text.size());
}

// Does no checking of its own: it would run through all of "01", so RecordEvents::number refuses a
// leading zero before calling it.
std::size_t number_end(std::string_view text, std::size_t at) {
  std::size_t k = at;
  const auto digits = [&] {
    while (k < text.size() && is_digit(text[k])) ++k;
  };
  if (k < text.size() && text[k] == '-') ++k;
  digits();
  if (k < text.size() && text[k] == '.') {
    ++k;
    digits();
  }
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    ++k;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    digits();
  }
  return k;
}

std::string error_at(std::string_view text, std::size_t read, std::string_view reason) {
  const std::string_view before = text.substr(0, std::min(read, text.size()));
  const std::size_t line_break = before.rfind('\n');
  const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t column =
      line_break == std::string_view::npos ? before.size() : before.size() - line_break - 1;
  return fmt::format("{} at line {} column {}", reason, line, column);
}

std::string syntax_error(std::string_view text, std::size_t from, Place place) {
  return Diagnosis(text).at_place(from, place);
}

}  // namespace velmor::updater::json
