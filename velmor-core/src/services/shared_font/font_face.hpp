// Font faces read from font files in memory, and their glyph outlines rasterised with
// anti-aliasing: the generated system font's drawing facility.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace velmor::core::services::shared_font {

// One font engine instance. It and the faces opened in it serve one thread at a time.
class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  [[nodiscard]] FT_LibraryRec_* get() const { return library_; }

 private:
  FT_LibraryRec_* library_ = nullptr;
};

// A rectangle of pixels, y growing downwards: [x0, x1) x [y0, y1).
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  [[nodiscard]] int width() const { return x1 - x0; }
  [[nodiscard]] int height() const { return y1 - y0; }
};

// A glyph's outline rasterised, in the coordinates of its placement.
struct GlyphRaster {
  PixelRect bounds;  // floor of the outline's smallest x and y, ceiling of its largest
  PixelRect drawn;   // the part of the bounds that was rasterised
  std::vector<std::uint8_t> coverage;  // over `drawn`, row-major from the top, 0-255
};

class FontFace {
 public:
  // Face `index` of a font file or collection; the bytes must outlive the face. The error is the
  // font engine's text.
  [[nodiscard]] static base::Result<FontFace, std::string> open(FontLibrary& library,
                                                                std::span<const std::uint8_t> bytes,
                                                                int index);

  FontFace(FontFace&& other) noexcept;
  FontFace& operator=(FontFace&& other) noexcept;
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
  ~FontFace();

  // 0 when the face has no glyph for the character.
  [[nodiscard]] std::uint32_t glyph_index(char32_t code) const;
  [[nodiscard]] bool has_glyph(char32_t code) const { return glyph_index(code) != 0; }

  [[nodiscard]] int units_per_em() const;
  [[nodiscard]] int ascender() const;
  [[nodiscard]] int descender() const;

  // The glyph's horizontal advance in font units; 0 when the face gives none.
  [[nodiscard]] int advance(std::uint32_t glyph) const;

  // The glyph's outline, in font units times `scale` with the y axis flipped, placed with its
  // origin at the pen. `keep` picks, from the outline's bounds, the pixels that are wanted; only
  // those are rasterised. None when the glyph has no outline.
  [[nodiscard]] std::optional<GlyphRaster> rasterise(
      std::uint32_t glyph, float scale, float pen_x, float pen_y,
      const std::function<PixelRect(const PixelRect& bounds)>& keep);

 private:
  FontFace(FT_LibraryRec_* library, FT_FaceRec_* face) : library_(library), face_(face) {}

  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
};

}  // namespace velmor::core::services::shared_font
