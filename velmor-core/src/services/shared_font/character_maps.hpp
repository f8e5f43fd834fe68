// The character maps of the font image: runs of consecutive codes become direct sections, the
// rest one scan list.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmor::core::services::shared_font {

struct SharedFontGlyph;

inline constexpr std::uint16_t CMAP_DIRECT = 0;
inline constexpr std::uint16_t CMAP_SCAN = 2;

struct CharacterMap {
  std::uint16_t method = CMAP_DIRECT;
  std::uint16_t first_code = 0;
  std::uint16_t last_code = 0;
  std::uint16_t first_glyph = 0;                               // direct
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;  // scan: (code, glyph index)

  [[nodiscard]] std::uint32_t section_size() const {
    return method == CMAP_DIRECT ? 24 : 24 + 4 * static_cast<std::uint32_t>(pairs.size());
  }
};

// A run this long or longer gets a direct section.
inline constexpr std::size_t DIRECT_RUN = 16;

// The direct sections in code order, then the scan section (always there when no direct one is).
[[nodiscard]] std::vector<CharacterMap> build_character_maps(
    std::span<const SharedFontGlyph> glyphs);

}  // namespace velmor::core::services::shared_font
