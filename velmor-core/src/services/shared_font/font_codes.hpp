// The characters the generated system font draws, and the stand-ins for the console's own
// button and symbol characters.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::core::services::shared_font {

[[nodiscard]] constexpr bool is_surrogate(std::uint32_t code) {
  return code >= 0xD800 && code <= 0xDFFF;
}

// Ascending, without repeats or surrogates.
[[nodiscard]] const std::vector<std::uint16_t>& shared_font_codes();

// The character drawn for a private-use code when no font has it.
[[nodiscard]] std::optional<char32_t> substitute_for(std::uint16_t code);

}  // namespace velmor::core::services::shared_font
