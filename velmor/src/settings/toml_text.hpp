// TOML spellings of single values, as the settings writer lays them out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::settings {

// The shortest decimal form without exponent that reads back to the same f32, always with a
// fractional part ("1.0", "0.3"); "nan" (sign dropped), "inf", "-inf", "-0.0".
[[nodiscard]] std::string format_f32(float value);

// A TOML string that reads back to the text: a basic string when nothing needs escaping, else a
// literal string when that can hold it, else an escaped basic string. Absent when the text is
// not valid UTF-8.
[[nodiscard]] std::optional<std::string> quote_string(std::string_view text);

// A bare key when the key allows one, else a quoted key; absent when not valid UTF-8.
[[nodiscard]] std::optional<std::string> format_key(std::string_view key);

}  // namespace velmor::settings
