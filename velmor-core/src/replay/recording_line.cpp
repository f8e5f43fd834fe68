// The text form of a recording's input lines.
#include "velmor-core/src/replay/recording_line.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

namespace velmor::core::replay {
namespace {

// The length of the white-space character at `at` (the Unicode White_Space set, as
// base::trim_whitespace takes it), 0 for another one.
std::size_t white_space_at(std::string_view s, std::size_t at) {
  // Past the end this gives 0, which no pattern below contains, so a character cut off by the end
  // of the text is not taken for white space.
  const auto byte = [&](std::size_t k) {
    return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0u;
  };
  const unsigned b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  // The longer characters are told apart by their first byte: U+0085 and U+00A0 here, then U+1680
  // and U+3000, and after E2 the range U+2000 to U+200A with U+2028, U+2029, U+202F and U+205F.
  if (b0 == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
  if (b0 == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
  if (b0 == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
  if (b0 != 0xE2) return 0;
  const unsigned b1 = byte(1);
  const unsigned b2 = byte(2);
  if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;
  }
  return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
}

// Up to `out.size()` fields; the count of fields in the line (more than `out.size()` counted
// as one more).
std::size_t split_fields(std::string_view line, std::array<std::string_view, 10>& out) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    if (const std::size_t space = white_space_at(line, at); space != 0) {
      at += space;
      continue;
    }
    const std::size_t begin = at;
    while (at < line.size() && white_space_at(line, at) == 0) ++at;
    // Checked only once another field has been found, so white space after the tenth field adds
    // nothing. An eleventh field ends the count at 11, however many follow, which is enough for
    // the caller to refuse the line.
    if (count == out.size()) return count + 1;
    out[count++] = line.substr(begin, at - begin);
  }
  return count;
}

// A single leading "+" taken off; none when a sign still follows or nothing does.
std::optional<std::string_view> past_plus(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // std::from_chars takes no "+" but does take "-" for signed types and floats, so without this
    // check "+-1" would pass as -1.
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Takes the whole text or nothing: a number out of range sets the error, and a stray character
// leaves `stop` short of the end. In base 16 std::from_chars knows no "0x", so "0x1" stops at the
// "x"; for an unsigned type it refuses "-1".
template <class T>
std::optional<T> read_integer(std::string_view text, int base) {
  const auto digits = past_plus(text);
  if (!digits) return std::nullopt;
  T value{};
  const char* end = digits->data() + digits->size();
  const auto [stop, error] = std::from_chars(digits->data(), end, value, base);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::string recording_float(float value) {
  // Every NaN is written alike, so its sign and payload are not kept.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero has to be caught here, since it is below 1e-4 and would otherwise get the exponent form.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest round-trip digits, "-d.ddde+XX", laid out again below.
  std::array<char, 32> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                     std::chars_format::scientific);
  std::string_view s(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  std::string out;
  if (s.starts_with('-')) {
    out.push_back('-');
    s.remove_prefix(1);
  }
  // A single digit comes without a point, as in "1e+16", where the "e" stands at 1; otherwise the
  // further digits begin at 2, after the point. For 123.456 the text is "1.23456e+02", which gives
  // the digits 123456 and the exponent 2.
  const std::size_t e = s.find('e');
  std::string digits(1, s[0]);
  if (e > 1) digits.append(s.substr(2, e - 2));
  std::string_view exponent_text = s.substr(e + 1);
  // std::from_chars would refuse the "+" and leave the exponent at 0.
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  (void)std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(),
                        exponent);

  const float magnitude = std::fabs(value);
  if (magnitude >= 1e16f || magnitude < 1e-4f) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}", exponent);
    return out;
  }
  // The first digit stands -exponent places after the point, so one zero fewer goes before it:
  // 0.00012345 has the digits 12345 and the exponent -4, hence "0.", three zeros and the digits.
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
    return out;
  }
  // The count of digits before the point. 123.456 has the exponent 2, so 3 digits go before it;
  // 100000 has the digit 1 and the exponent 5, so five zeros fill up the 6 places and ".0"
  // follows.
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out.append(digits);
    out.append(whole - digits.size(), '0');
    out.append(".0");
  } else {
    out.append(digits, 0, whole);
    out.push_back('.');
    out.append(digits, whole);
  }
  return out;
}

// std::from_chars also reads "inf" and "nan" in either case, so the special values come back too.
// The general format takes no hex floats, and a value too large for a float, such as 1e39, gives
// none.
std::optional<float> read_recording_float(std::string_view text) {
  const auto number = past_plus(text);
  if (!number) return std::nullopt;
  float value = 0;
  const char* end = number->data() + number->size();
  const auto [stop, error] =
      std::from_chars(number->data(), end, value, std::chars_format::general);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

bool same_input(const input::ConsoleInput& a, const input::ConsoleInput& b) {
  if (a.buttons != b.buttons || a.circle_x != b.circle_x || a.circle_y != b.circle_y ||
      a.cstick_x != b.cstick_x || a.cstick_y != b.cstick_y || a.tilt_x != b.tilt_x ||
      a.tilt_y != b.tilt_y || a.touch_active != b.touch_active) {
    return false;
  }
  // Both inputs agree on touch_active by now, so looking at one of them is enough.
  return a.touch_active == 0 || (a.touch_x == b.touch_x && a.touch_y == b.touch_y);
}

std::string recording_line(std::uint64_t frame, const input::ConsoleInput& input) {
  // An untouched point is written as -1 -1 whatever the input holds, so its coordinates do not
  // survive writing and reading back.
  const bool touched = input.touch_active != 0;
  const int touch_x = touched ? input.touch_x : -1;
  const int touch_y = touched ? input.touch_y : -1;
  return fmt::format("{} {:x} {} {} {} {} {} {} {} {}", frame, input.buttons,
                     recording_float(input.circle_x), recording_float(input.circle_y), touch_x,
                     touch_y, recording_float(input.tilt_x), recording_float(input.tilt_y),
                     recording_float(input.cstick_x), recording_float(input.cstick_y));
}

std::optional<ReplayEntry> read_recording_line(std::string_view line) {
  std::array<std::string_view, 10> fields{};
  const std::size_t count = split_fields(line, fields);
  // The counts allowed stand for two, four or six floats. Fields 0 to 5 are there from here on, so
  // they can be read without a further check.
  if (count != 6 && count != 8 && count != 10) return std::nullopt;
  const auto frame = read_integer<std::uint64_t>(fields[0], 10);
  const auto buttons = read_integer<std::uint32_t>(fields[1], 16);
  const auto touch_x = read_integer<std::int32_t>(fields[4], 10);
  const auto touch_y = read_integer<std::int32_t>(fields[5], 10);
  if (!frame || !buttons || !touch_x || !touch_y) return std::nullopt;
  // Fields 3, 4, 7 to 10 in the record's order: circle, tilt, C-stick.
  std::array<float, 6> floats{};
  constexpr std::array<std::size_t, 6> FLOAT_FIELDS = {2, 3, 6, 7, 8, 9};
  // The indices ascend, so the loop ends at the first field the line lacks: with 8 fields it reads
  // 2, 3, 6 and 7 and leaves the last two floats at 0.
  for (std::size_t i = 0; i < floats.size() && FLOAT_FIELDS[i] < count; ++i) {
    const auto value = read_recording_float(fields[FLOAT_FIELDS[i]]);
    if (!value) return std::nullopt;
    floats[i] = *value;
  }
  ReplayEntry entry{.frame = *frame};
  input::ConsoleInput& in = entry.input;
  in.buttons = *buttons;
  in.circle_x = floats[0];
  in.circle_y = floats[1];
  in.tilt_x = floats[2];
  in.tilt_y = floats[3];
  in.cstick_x = floats[4];
  in.cstick_y = floats[5];
  // Only the sign of x is looked at; y may be negative in an active touch.
  in.touch_active = *touch_x >= 0 ? 1 : 0;
  in.touch_x = static_cast<std::uint16_t>(*touch_x);
  in.touch_y = static_cast<std::uint16_t>(*touch_y);
  return entry;
}

}  // namespace velmor::core::replay
