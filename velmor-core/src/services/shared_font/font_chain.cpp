// The generated font's list of faces and the look-up of a character through it.
#include "velmor-core/src/services/shared_font/font_chain.hpp"

#include <algorithm>
#include <cmath>

#include "velmor-core/src/services/shared_font/font_codes.hpp"
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"

namespace velmor::core::services::shared_font {
namespace {

constexpr char32_t CHINESE_PROBE = U'\u8FDB';
constexpr char32_t CHINESE_SECOND_PROBE = U'\u573A';
constexpr int FACES_TRIED = 8;

}  // namespace

// Works out to the plain scale, since the pixel height was made as height x scale; a face with
// zero height takes that scale directly instead of dividing by zero.
float HostFont::outline_scale() const {
  const int height = face.ascender() - face.descender();
  return height != 0 ? pixel_scale[1] / static_cast<float>(height) : scale;
}

std::uint8_t HostFont::advance_pixels(std::uint32_t glyph) const {
  // With 1000 units per em and 17.5 pixels per em, an advance of 500 gives 8.75 and rounds to 9.
  const float pixels = std::round(static_cast<float>(face.advance(glyph)) * scale);
  return static_cast<std::uint8_t>(std::clamp(pixels, 0.0F, 255.0F));
}

HostFont make_host_font(FontFace face, float em_pixels) {
  const int em = face.units_per_em();
  const float scale = em > 0 ? em_pixels / static_cast<float>(em) : 0.0F;
  // Reads the face's metrics before the return below moves the face away.
  const float height = static_cast<float>(face.ascender() - face.descender()) * scale;
  return HostFont{.face = std::move(face), .scale = scale, .pixel_scale = {height, height}};
}

std::optional<ChainGlyph> FontChain::find_exact(char32_t code) {
  // Glyph 0 stands for a missing character, so it passes the search on to the next font.
  if (const std::uint32_t glyph = primary.face.glyph_index(code); glyph != 0) {
    return ChainGlyph{&primary, glyph};
  }
  for (HostFont& font : fallbacks) {
    if (const std::uint32_t glyph = font.face.glyph_index(code); glyph != 0) {
      return ChainGlyph{&font, glyph};
    }
  }
  return std::nullopt;
}

std::optional<ChainGlyph> FontChain::find(std::uint16_t code) {
  if (auto found = find_exact(code)) return found;
  if (const auto substitute = substitute_for(code)) return find_exact(*substitute);
  return std::nullopt;
}

bool covers_chinese(const FontFace& face) {
  return face.has_glyph(CHINESE_PROBE) && face.has_glyph(CHINESE_SECOND_PROBE);
}

std::optional<int> best_face_index(FontLibrary& library, std::span<const std::uint8_t> bytes) {
  auto first = FontFace::open(library, bytes, 0);
  if (!first) return std::nullopt;
  if (first->has_glyph(CHINESE_PROBE)) return 0;
  for (int index = 1; index < FACES_TRIED; ++index) {
    auto face = FontFace::open(library, bytes, index);
    if (face && face->has_glyph(CHINESE_PROBE)) return index;
  }
  // No face has the probe, yet face 0 is still worth having for its other characters.
  return 0;
}

base::Result<FontChain, std::string> open_font_chain(FontLibrary& library,
                                                     const FontSheetRenderer& files,
                                                     float em_pixels) {
  VELMOR_TRY(FontFace first, FontFace::open(library, files.primary, 0));
  // Must be asked before the face is moved into the chain on the next line.
  const bool has_chinese = first.has_glyph(CHINESE_PROBE);
  FontChain chain{.primary = make_host_font(std::move(first), em_pixels), .fallbacks = {}};
  if (!has_chinese) {
    for (int index = 1; index < FACES_TRIED; ++index) {
      auto face = FontFace::open(library, files.primary, index);
      if (face && face->has_glyph(CHINESE_PROBE)) {
        chain.fallbacks.push_back(make_host_font(std::move(*face), em_pixels));
        break;
      }
    }
  }
  // Taken by reference because the opened faces keep reading these bytes; the files must outlive
  // the chain.
  for (const std::vector<std::uint8_t>& file : files.fallbacks) {
    const auto index = best_face_index(library, file);
    // A fallback file that does not parse is left out, and the chain still opens.
    if (!index) continue;
    if (auto face = FontFace::open(library, file, *index)) {
      chain.fallbacks.push_back(make_host_font(std::move(*face), em_pixels));
    }
  }
  return chain;
}

}  // namespace velmor::core::services::shared_font
