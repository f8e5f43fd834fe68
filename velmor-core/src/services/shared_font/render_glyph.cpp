// SharedFont::render_glyph: one character into a 24 x 24 cell of 4-bit coverage.
#include <algorithm>
#include <cmath>

#include "velmor-core/src/services/shared_font/font_chain.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"

namespace velmor::core::services::shared_font {

// `code` is kept even when the chain answers with a substitute's glyph, so the result can be filed
// under the character asked for.
std::optional<SharedFontGlyph> SharedFont::render_glyph(FontChain& fonts, std::uint16_t code) {
  const auto found = fonts.find(code);
  if (!found) return std::nullopt;
  HostFont& font = *found->font;
  SharedFontGlyph out;
  out.code = code;
  out.character_width = font.advance_pixels(found->glyph);

  constexpr int CELL = GLYPH_CELL;
  // Columns count from the outline's left edge; rows from the cell's top.
  const auto raster =
      font.face.rasterise(found->glyph, font.outline_scale(), 0.0F, HOST_FONT_BASELINE,
                          [](const PixelRect& b) { return PixelRect{b.x0, 0, b.x0 + CELL, CELL}; });
  // Without a raster the glyph stays blank but keeps its advance, so it still takes up room in a
  // line.
  if (!raster) return out;
  const PixelRect& drawn = raster->drawn;
  for (int y = drawn.y0; y < drawn.y1; ++y) {
    for (int x = drawn.x0; x < drawn.x1; ++x) {
      const std::uint8_t coverage =
          raster->coverage[static_cast<std::size_t>((y - drawn.y0) * drawn.width() + x - drawn.x0)];
      // Scales 0-255 to 0-15 with rounding: 128 gives 7.53 and becomes 8.
      const auto value = static_cast<std::uint8_t>(std::lround(coverage * 15.0 / 255.0));
      // Subtracting the left bound puts the outline's first column at 0, even when it starts at a
      // negative x; `left` keeps that offset.
      std::uint8_t& cell = out.bitmap[static_cast<std::size_t>(y * CELL + x - raster->bounds.x0)];
      cell = std::max(cell, value);
    }
  }
  out.left = static_cast<std::int8_t>(std::clamp(raster->bounds.x0, -128, 127));
  // Columns past the 24th were clipped, so the width is capped to match.
  out.glyph_width = static_cast<std::uint8_t>(std::clamp(raster->bounds.width(), 0, CELL));
  return out;
}

}  // namespace velmor::core::services::shared_font
