// FontSheetJob: one glyph sheet drawn again at four times its size from the fonts' outlines.
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor-core/src/services/shared_font/font_chain.hpp"
#include "velmor-core/src/services/shared_font/font_codes.hpp"
#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"

namespace velmor::core::services::shared_font {
namespace {

// Redraws a glyph sheet from font outlines into a transparent picture, keeping the cell grid of
// the small sheet so that the same texture coordinates still fit. A run opens its own library and
// faces and shares just the constant font bytes, which lets runs overlap. Fonts that cannot be
// opened fail the whole picture, while a glyph that cannot be drawn leaves its cell empty.
constexpr int HD = 4;  // the sheet's scale
constexpr int HD_CELL = HD * static_cast<int>(GLYPH_CELL);
constexpr std::uint32_t HD_SIDE = HD * SHEET_SIDE;

}  // namespace

base::Result<gpu::pack::RgbaPicture, std::string> FontSheetJob::run() const {
  FontLibrary library;
  auto fonts = open_font_chain(library, *renderer_, SHEET_EM_PIXELS);
  if (!fonts) return std::unexpected(fmt::format("primary HD font: {}", fonts.error()));

  gpu::pack::RgbaPicture picture{.width = HD_SIDE,
                                 .height = HD_SIDE,
                                 .pixels = std::vector<std::uint8_t>(HD_SIDE * HD_SIDE * 4)};
  for (const FontSheetEntry& entry : entries_) {
    if (is_surrogate(entry.code) || entry.cell >= GLYPHS_PER_SHEET) continue;
    const auto found = fonts->find(entry.code);
    if (!found) continue;
    // Cell 13 is column 3 of row 1: with a pitch of 25 and a border of 1 it starts at x = 4 * 76 =
    // 304, y = 4 * 26 = 104.
    const int origin_x = HD * static_cast<int>((entry.cell % CELLS_PER_ROW) * CELL_PITCH + 1);
    const int origin_y = HD * static_cast<int>((entry.cell / CELLS_PER_ROW) * CELL_PITCH + 1);
    // The low byte is a signed number again: 0xFE is -2, which shifts the outline 8 pixels to the
    // right so that its ink starts at the cell's edge.
    const auto left = static_cast<std::int8_t>(entry.left & 0xFF);
    HostFont& font = *found->font;
    const auto raster =
        font.face.rasterise(found->glyph, font.outline_scale(), static_cast<float>(-HD * left),
                            static_cast<float>(HD * HOST_FONT_BASELINE),
                            [](const PixelRect&) { return PixelRect{0, 0, HD_CELL, HD_CELL}; });
    if (!raster) continue;
    const PixelRect& drawn = raster->drawn;
    for (int y = drawn.y0; y < drawn.y1; ++y) {
      for (int x = drawn.x0; x < drawn.x1; ++x) {
        const std::uint8_t coverage =
            raster
                ->coverage[static_cast<std::size_t>((y - drawn.y0) * drawn.width() + x - drawn.x0)];
        const auto at = (static_cast<std::size_t>(origin_y + y) * HD_SIDE + origin_x + x) * 4;
        // Colour stays 0 and coverage goes to alpha. With the maximum, two entries for one cell
        // give the same result in either order.
        picture.pixels[at + 3] = std::max(picture.pixels[at + 3], coverage);
      }
    }
  }
  return picture;
}

base::Result<gpu::pack::RgbaPicture, std::string> FontSheetJob::make_picture() {
  return run();
}

}  // namespace velmor::core::services::shared_font
