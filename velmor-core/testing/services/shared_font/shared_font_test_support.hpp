// Test support for the font image: fonts of given codes and readers of image fields.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"

namespace velmor::core::services::shared_font::testing {

// Glyphs for the codes, each with one pixel (its index mod 15 + 1) at a place of its own, so
// that fonts of different codes have different sheets.
inline SharedFont font_of(std::span<const std::uint16_t> codes, std::uint8_t seed = 0) {
  SharedFont font;
  font.baseline = 18;
  font.default_width = 17;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    SharedFontGlyph glyph;
    glyph.code = codes[i];
    glyph.left = static_cast<std::int8_t>(i % 5) - 2;
    glyph.glyph_width = static_cast<std::uint8_t>(i % 25);
    glyph.character_width = static_cast<std::uint8_t>(10 + i % 7);
    glyph.bitmap[(i + seed) % glyph.bitmap.size()] = static_cast<std::uint8_t>(i % 15 + 1);
    font.glyphs.push_back(glyph);
  }
  return font;
}

inline std::vector<std::uint16_t> code_range(std::uint16_t first, std::size_t count) {
  std::vector<std::uint16_t> codes;
  for (std::size_t i = 0; i < count; ++i) codes.push_back(static_cast<std::uint16_t>(first + i));
  return codes;
}

inline std::uint32_t u32_at(std::span<const std::uint8_t> image, std::uint32_t at) {
  return base::load_le<std::uint32_t>(image.data() + at);
}
inline std::uint16_t u16_at(std::span<const std::uint8_t> image, std::uint32_t at) {
  return base::load_le<std::uint16_t>(image.data() + at);
}

}  // namespace velmor::core::services::shared_font::testing
