// Lossy UTF-8 decoding following the "maximal subpart" replacement practice, UTF-16 decoding
// and ASCII case folding.
#include "velmor-base/src/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace velmor::base {
namespace {

// Converts text between UTF-8 and UTF-16, validates, trims and escapes it, and prints floats.
// Decoding, validation and white-space trimming all step through bytes with sequence_length, whose
// sign tells a character from bad bytes; only a positive length may go on to decode. No state is
// kept between calls. The trimming functions and utf8_prefix return views into the caller's text,
// which must outlive them.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence starting at i, or the length of the maximal invalid subpart
// (at least 1) negated.
long sequence_length(std::span<const std::uint8_t> b, std::size_t i) {
  // Reads b[i] unchecked, so i must be below b.size().
  const std::uint8_t lead = b[i];
  if (lead < 0x80) return 1;
  std::size_t need;
  // The range allowed for the second byte alone; some leads narrow it to shut out overlong forms
  // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF can start no sequence, so each counts as a bad
    // subpart of one byte.
    return -1;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= b.size()) break;
    const std::uint8_t c = b[i + k];
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) break;
  }
  if (k == need + 1) return static_cast<long>(need + 1);
  // k counts the bytes that still fitted, the lead included. E2 82 'x' stops at k = 2 and gives
  // -2, so the caller goes on at 'x' and loses no good byte.
  return -static_cast<long>(k);
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of a valid sequence of n bytes.
std::uint32_t decode(std::span<const std::uint8_t> b, std::size_t i, long n) {
  // A single byte has no length bits to strip; the mask below would cut it to six bits.
  if (n == 1) return b[i];
  // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for n = 2, 3 or 4. C3 A9 gives 3, then
  // (3 << 6) | 0x29 = 0xE9.
  std::uint32_t c = b[i] & (0x7Fu >> n);
  for (long k = 1; k < n; ++k) c = (c << 6) | (b[i + static_cast<std::size_t>(k)] & 0x3Fu);
  return c;
}

// Expects a code point that is no surrogate and at most U+10FFFF, and does not check. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t c) {
  const auto byte = [&out](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string utf16_to_string(std::span<const std::uint16_t> units) {
  std::string out;
  // A starting size only: a unit can need up to three bytes.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      // The low half is used up here; left in place, it would be read again as an unpaired
      // surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.append(REPLACEMENT);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string string_to_utf16(std::string_view text) {
  const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        text.size());
  std::u16string units;
  // Enough for the whole result, since no sequence yields more units than it has bytes: four bytes
  // make two units, one bad byte makes one.
  units.reserve(text.size());
  for (std::size_t i = 0; i < b.size();) {
    const long n = sequence_length(b, i);
    if (n < 0) {
      units.push_back(u'\uFFFD');
      i += static_cast<std::size_t>(-n);
      continue;
    }
    std::uint32_t c = decode(b, i, n);
    i += static_cast<std::size_t>(n);
    if (c >= 0x10000) {
      c -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600: the upper ten bits give D83D, the lower ten DE00.
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      // The cast loses nothing, and c is no surrogate because sequence_length refuses their
      // encodings.
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so texts of different length can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const long n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(REPLACEMENT);
      // The negated length is at least 1, so the loop always moves on.
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        text.size());
  for (std::size_t i = 0; i < b.size();) {
    const long n = sequence_length(b, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string_view trim_whitespace(std::string_view text) {
  const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        text.size());
  // Leading: walk forward over white-space sequences.
  std::size_t begin = 0;
  while (begin < b.size()) {
    const long n = sequence_length(b, begin);
    if (n < 0 || !is_white_space(decode(b, begin, n))) break;
    begin += static_cast<std::size_t>(n);
  }
  // Trailing: try the sequence lengths that can end at the current end.
  std::size_t end = b.size();
  while (end > begin) {
    bool trimmed = false;
    // Three bytes are enough because the highest white-space character, U+3000, encodes in three.
    // For a text ending in E3 80 80, lengths 1 and 2 start on a continuation byte and fail, and
    // length 3 matches.
    for (std::size_t n = 1; n <= 3 && n <= end - begin; ++n) {
      const std::size_t start = end - n;
      if (sequence_length(b, start) == static_cast<long>(n) &&
          is_white_space(decode(b, start, static_cast<long>(n)))) {
        end = start;
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_blanks(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  // Cannot be npos, because the search above found a character to keep.
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string plain_float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come from the scientific form ("-d.ddde+XX"); they are then
  // written out in place, so 1e20 is "100000000000000000000" and not its exact binary value.
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // to_chars writes no terminating zero, so the length comes from its end pointer.
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string out;
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // digits d0 d1 ... with the point after d0, moved by the exponent.
  const int point = 1 + exponent;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte dropped; the size check above keeps it in range. While it is a
  // continuation byte the cut moves back: "aéb" at 2 lands on A9, steps to C3 and keeps "a".
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next =
        i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : std::uint8_t{0};
    // Doubling the backslash keeps a literal backslash and n distinct from an escaped line feed.
    if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", b);
    } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, as UTF-8.
      out += fmt::format("\\u{{{:x}}}", next);
      // Skips the second byte, already written as the number: after C2 it equals the code point,
      // so C2 85 is U+0085.
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace velmor::base
