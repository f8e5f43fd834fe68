// The fonts a glyph of the generated system font is drawn from: the primary face, then the
// fallback faces in order, each with its scale for a given em size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/services/shared_font/font_face.hpp"

namespace velmor::core::services::shared_font {

struct FontSheetRenderer;

inline constexpr float GLYPH_EM_PIXELS = 17.5F;  // one em of the 24 x 24 glyph cells
inline constexpr float SHEET_EM_PIXELS = 70.0F;  // one em of the four-times sheets

// A host font prepared for drawing.
struct HostFont {
  FontFace face;
  float scale = 0;                     // pixels per font unit
  std::array<float, 2> pixel_scale{};  // (ascender - descender) x scale, both axes

  // Pixels per font unit of an outline: pixel scale / (ascender - descender).
  [[nodiscard]] float outline_scale() const;
  // round(advance x scale) of the glyph, clamped to 0..255.
  [[nodiscard]] std::uint8_t advance_pixels(std::uint32_t glyph) const;
};

[[nodiscard]] HostFont make_host_font(FontFace face, float em_pixels);

struct ChainGlyph {
  HostFont* font = nullptr;
  std::uint32_t glyph = 0;
};

struct FontChain {
  HostFont primary;
  std::vector<HostFont> fallbacks;

  // The first font, primary first, with a glyph for the code; without one, the same for the
  // code's substitute character.
  [[nodiscard]] std::optional<ChainGlyph> find(std::uint16_t code);
  // The first font, primary first, with a glyph for the character.
  [[nodiscard]] std::optional<ChainGlyph> find_exact(char32_t code);
};

// The face of a file that the Chinese characters come from: face 0 when it has U+8FDB, else the
// first of faces 1-7 that has it, else face 0. None when face 0 does not parse.
[[nodiscard]] std::optional<int> best_face_index(FontLibrary& library,
                                                 std::span<const std::uint8_t> bytes);

// Whether the face has glyphs for both Chinese probe characters.
[[nodiscard]] bool covers_chinese(const FontFace& face);

// Face 0 of the primary file, the first of its faces 1-7 with U+8FDB when face 0 lacks it, then
// the best face of each fallback file. Fails with the font engine's text when face 0 of the
// primary file does not parse.
[[nodiscard]] base::Result<FontChain, std::string> open_font_chain(FontLibrary& library,
                                                                   const FontSheetRenderer& files,
                                                                   float em_pixels);

}  // namespace velmor::core::services::shared_font
