// The system font the title reads from its "SharedFont" block: the glyph records, and the
// layout of a font as the guest-visible image at a base address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmor::core::services::shared_font {

struct FontChain;
struct FontSheetRenderer;

inline constexpr std::uint32_t GLYPH_CELL = 24;         // pixels per side of a glyph bitmap
inline constexpr std::uint8_t HOST_FONT_BASELINE = 18;  // pixels from a cell's top

struct SharedFontGlyph {
  std::array<std::uint8_t, GLYPH_CELL * GLYPH_CELL> bitmap{};  // row-major, coverage 0-15
  std::uint16_t code = 0;
  std::int8_t left = 0;
  std::uint8_t glyph_width = 0;
  std::uint8_t character_width = 0;
};

struct SharedFont {
  std::vector<SharedFontGlyph> glyphs;  // ascending codes, at most one per code
  std::shared_ptr<const FontSheetRenderer> sheet_renderer;
  std::uint8_t baseline = 0;
  std::uint8_t default_width = 0;

  // The image at guest address `base`. At a non-zero base, a font with a sheet renderer also
  // registers one high-resolution job per glyph sheet with the font-sheet registry.
  [[nodiscard]] std::vector<std::uint8_t> lay_out(std::uint32_t base) const;

  // The process-wide font drawn from the host's fonts, built on the first call; none when it
  // cannot be drawn.
  [[nodiscard]] static const SharedFont* get();

  // The font drawn from the host's fonts over the process-wide pool; none without a usable
  // font. Logs one line.
  [[nodiscard]] static std::optional<SharedFont> build_from_host_fonts();

  // One character from the fonts: the first with a glyph for it, else the first with one for its
  // substitute; the glyph keeps the code. None when no font draws it.
  [[nodiscard]] static std::optional<SharedFontGlyph> render_glyph(FontChain& fonts,
                                                                   std::uint16_t code);
};

// The built-in 8 x 8 font scaled by three: U+0020-U+007E.
[[nodiscard]] SharedFont builtin_bitmap_font();

// The image of SharedFont::get's font at `base`, or of the built-in font when there is none.
[[nodiscard]] std::vector<std::uint8_t> shared_font_image(std::uint32_t base);

}  // namespace velmor::core::services::shared_font
