// TOML spellings of single values, as the settings writer lays them out.
#include "velmor/src/settings/toml_text.hpp"

#include <fmt/format.h>

#include <cmath>

#include "velmor-base/src/text.hpp"

namespace velmor::settings {
namespace {

// Spells single floats, strings and keys as TOML. quote_string() scans the text once to learn
// which quotes can hold it unchanged and escapes only when neither kind can; format_key() falls
// back on it for keys that cannot stand bare. The control test works on the unsigned value, since
// a UTF-8 byte above 0x7F may be negative as a plain char and would then pass for a control
// character.
bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

}  // namespace

std::string format_f32(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits without an exponent; TOML wants a point in every float
  // (1e20 becomes 100000000000000000000.0).
  std::string out = base::plain_float(value);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::optional<std::string> quote_string(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::nullopt;
  // A text with a backslash loses basic_ok and goes out in single quotes; one with an apostrophe
  // as well loses both flags and is escaped.
  bool basic_ok = true;
  bool literal_ok = true;
  for (const char c : text) {
    // TOML allows a raw tab in both forms, so a tab alone never forces escaping.
    const bool control = c != '\t' && is_control(c);
    if (c == '\\' || c == '"' || control) basic_ok = false;
    if (c == '\'' || control) literal_ok = false;
  }
  if (basic_ok) return fmt::format("\"{}\"", text);
  if (literal_ok) return fmt::format("'{}'", text);
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> format_key(std::string_view key) {
  // The search finds nothing wrong with an empty key, yet TOML requires a bare key to have a
  // character, so it is excluded first.
  const bool bare = !key.empty() && key.find_first_not_of(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "abcdefghijklmnopqrstuvwxyz"
                                        "0123456789_-") == std::string_view::npos;
  if (bare) return std::string(key);
  return quote_string(key);
}

}  // namespace velmor::settings
