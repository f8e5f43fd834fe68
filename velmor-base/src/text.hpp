// Text helpers: lossy UTF-8 decoding and UTF-8 validation.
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

}  // namespace velmor::base
