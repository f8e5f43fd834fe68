// The characters of the generated system font's two built-in texts (a generated table).
#pragma once

#include <cstdint>
#include <span>

namespace velmor::core::services::shared_font {

// JIS X 0208 and the characters of code page 932's row 13 that it lacks: 6,953.
[[nodiscard]] std::span<const std::uint16_t> japanese_text_codes();
// Simplified Chinese, ascending: 2,446.
[[nodiscard]] std::span<const std::uint16_t> chinese_text_codes();

}  // namespace velmor::core::services::shared_font
