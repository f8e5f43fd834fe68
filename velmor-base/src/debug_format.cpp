// Quoting of strings and the written form of durations.
#include "velmor-base/src/debug_format.hpp"

#include <fmt/ranges.h>

#include <cstdint>

namespace velmor::base {

// Turns bytes, strings and durations into the text shown in messages. Both duration forms first
// let unit_of pick the scale, then split the count into whole and rest with integers only, so no
// floating-point error reaches the digits.
std::string debug_hex_bytes(std::span<const std::uint8_t> bytes) {
  return fmt::format("[{:02X}]", fmt::join(bytes, ", "));
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // controls, whereas UTF-8 text must pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

struct DurationUnit {
  std::uint64_t ns;  // the duration, negative ones as zero
  std::uint64_t scale;
  int digits;  // decimals of one unit in nanoseconds
  std::string_view name;
};

// The largest unit that keeps the integer part non-zero.
DurationUnit unit_of(std::chrono::nanoseconds duration) {
  const std::uint64_t ns = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
  if (ns >= 1'000'000'000) return {ns, 1'000'000'000, 9, "s"};
  if (ns >= 1'000'000) return {ns, 1'000'000, 6, "ms"};
  if (ns >= 1'000) return {ns, 1'000, 3, "\u00B5s"};
  return {ns, 1, 0, "ns"};
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  const auto [ns, scale, digits, unit] = unit_of(duration);
  const std::uint64_t rest = ns % scale;
  if (rest == 0) return fmt::format("{}{}", ns / scale, unit);
  // Padding keeps leading zeros: 1'050'000 ns leaves 50'000, written "050000" and trimmed to "05",
  // so "1.05ms". The rest is non-zero here, so a digit always remains.
  std::string fraction = fmt::format("{:0{}}", rest, digits);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fmt::format("{}.{}{}", ns / scale, fraction, unit);
}

std::string format_duration(std::chrono::nanoseconds duration, int decimals) {
  const auto [ns, scale, digits, unit] = unit_of(duration);
  // The upper bound also keeps pow10 within the overflow limit reckoned below.
  decimals = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
  std::uint64_t pow10 = 1;
  for (int i = 0; i < decimals; ++i) pow10 *= 10;
  std::uint64_t whole = ns / scale;
  // rest < 1e9 and pow10 <= 1e9, so 2 * rest * pow10 + scale stays below 2^64.
  const std::uint64_t rest = ns % scale;
  // Adding half a divisor rounds half up: 2'345'678 ns with two decimals gives 70'135'600 /
  // 2'000'000 = 35, so "2.35ms".
  std::uint64_t fraction = (2 * rest * pow10 + scale) / (2 * scale);
  // Rounding can fill the fraction: 1'999'999 ns with two decimals gives 100, carried to "2.00ms".
  // The unit stays as chosen, so 999'999'999 ns with one decimal is "1000.0ms". With no decimals
  // pow10 is 1, and this carry does all the rounding.
  if (fraction == pow10) {
    ++whole;
    fraction = 0;
  }
  if (decimals == 0) return fmt::format("{}{}", whole, unit);
  return fmt::format("{}.{:0{}}{}", whole, fraction, decimals, unit);
}

}  // namespace velmor::base
