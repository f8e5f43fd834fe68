// Splitting the glyph list into character maps.
#include "velmor-core/src/services/shared_font/character_maps.hpp"

#include "velmor-core/src/services/shared_font/shared_font.hpp"

namespace velmor::core::services::shared_font {

// Walks the list one run of consecutive codes at a time. Codes must ascend, since glyph indices
// are list positions: 26 glyphs for A to Z at positions 5 to 30 give a direct section with
// first_glyph 5, while a run of 15 goes into the scan pairs.
std::vector<CharacterMap> build_character_maps(std::span<const SharedFontGlyph> glyphs) {
  std::vector<CharacterMap> maps;
  CharacterMap scan;
  scan.method = CMAP_SCAN;
  std::size_t start = 0;
  while (start < glyphs.size()) {
    std::size_t end = start + 1;
    while (end < glyphs.size() &&
           glyphs[end].code == static_cast<std::uint16_t>(glyphs[end - 1].code + 1)) {
      ++end;
    }
    if (end - start >= DIRECT_RUN) {
      CharacterMap direct;
      direct.first_code = glyphs[start].code;
      direct.last_code = glyphs[end - 1].code;
      direct.first_glyph = static_cast<std::uint16_t>(start);
      maps.push_back(std::move(direct));
    } else {
      for (std::size_t i = start; i < end; ++i) {
        scan.pairs.emplace_back(glyphs[i].code, static_cast<std::uint16_t>(i));
      }
    }
    start = end;
  }
  // An empty list still gives one section, a scan with no pairs and both codes left at 0.
  if (!scan.pairs.empty() || maps.empty()) {
    if (!scan.pairs.empty()) {
      scan.first_code = scan.pairs.front().first;
      scan.last_code = scan.pairs.back().first;
    }
    maps.push_back(std::move(scan));
  }
  return maps;
}

}  // namespace velmor::core::services::shared_font
