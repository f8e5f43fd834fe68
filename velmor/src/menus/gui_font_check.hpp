// Whether the GUI's own font rasteriser can take a font file: it takes TrueType and OpenType
// fonts and collections only, and stops the program on one it cannot open.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::menus {

// Face 0 opens and maps the character to a glyph.
[[nodiscard]] bool gui_can_draw(std::span<const std::uint8_t> bytes, char32_t code);

}  // namespace velmor::menus
