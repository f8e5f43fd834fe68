// The GUI's rasteriser is stb_truetype: the same reader, compiled here for this check alone.
#include "velmor/src/menus/gui_font_check.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include <limits>

namespace velmor::menus {

bool gui_can_draw(std::span<const std::uint8_t> bytes, char32_t code) {
  if (bytes.size() < 12 ||
      bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
  if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return false;
  stbtt_fontinfo info{};
  if (stbtt_InitFont(&info, bytes.data(), offset) == 0) return false;
  return stbtt_FindGlyphIndex(&info, static_cast<int>(code)) != 0;
}

}  // namespace velmor::menus
