// The menus' fallback fonts through the host's font configuration, each file checked with
// FreeType.
#include "velmor/src/menus/system_fonts.hpp"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <string_view>

#include "velmor-core/src/services/shared_font/font_catalog.hpp"
#include "velmor/src/menus/gui_font_check.hpp"

namespace velmor::menus {
namespace {

using core::services::shared_font::FontCatalog;

// Finds font files through FontCatalog and keeps the bytes of those that pass two glyph checks.
// Both find functions build a catalogue, return an empty list if it has not loaded, and hand
// candidate paths to choose_group_font. That function holds FreeType through the struct below,
// reads one file after another and stops at the first that passes, so the order of the paths
// decides the winner. The bytes then move into the returned MenuFace or SystemFont.
struct FreeTypeLibrary {
  FreeTypeLibrary() {
    // Null marks a failed start: the destructor then skips the release, and choose_group_font
    // gives up before it opens a face.
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library != nullptr) FT_Done_FreeType(library);
  }
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
  FT_Library library = nullptr;
};

bool face_zero_maps(FT_Library library, std::span<const std::uint8_t> bytes, char32_t probe) {
  FT_Face face = nullptr;
  // FreeType reads from the caller's buffer without copying it, so the bytes must stay alive until
  // FT_Done_Face below.
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) !=
      0) {
    return false;
  }
  // Index 0 is the missing glyph. The result is taken before the face is released.
  const bool maps = FT_Get_Char_Index(face, probe) != 0;
  FT_Done_Face(face);
  return maps;
}

}  // namespace

std::vector<MenuFace> find_menu_faces() {
  struct Wanted {
    TextFace face;
    const char* family;
    const char* style;
  };
  static constexpr std::array<Wanted, TEXT_FACE_COUNT> WANTED = {{
      {TextFace::regular, "DejaVu Sans", "Book"},
      {TextFace::bold, "DejaVu Sans", "Bold"},
      {TextFace::oblique, "DejaVu Sans", "Oblique"},
      {TextFace::mono, "DejaVu Sans Mono", "Book"},
  }};
  const FontCatalog catalog;
  if (!catalog.loaded()) return {};
  std::vector<MenuFace> faces;
  for (const Wanted& wanted : WANTED) {
    const auto file = catalog.exact_face(wanted.family, wanted.style);
    if (!file) continue;
    // The one path is viewed as a span of length 1, so a named face passes the same checks as a
    // group candidate.
    auto chosen = choose_group_font(std::span(&*file, 1), U'A');
    if (chosen) faces.push_back({wanted.face, std::move(chosen->bytes)});
  }
  return faces;
}

std::vector<std::filesystem::path> system_font_candidates(std::string_view language,
                                                          char32_t probe) {
  return FontCatalog().covering(language, std::span(&probe, 1));
}

std::optional<ChosenFont> choose_group_font(std::span<const std::filesystem::path> candidates,
                                            char32_t probe) {
  const FreeTypeLibrary freetype;
  if (freetype.library == nullptr) return std::nullopt;
  for (const std::filesystem::path& path : candidates) {
    auto bytes = core::services::shared_font::read_font_file(path);
    // FreeType also opens bitmap and Type 1 fonts, which the GUI cannot draw.
    if (!bytes || !face_zero_maps(freetype.library, *bytes, probe) ||
        !gui_can_draw(*bytes, probe)) {
      continue;
    }
    return ChosenFont{path, std::move(*bytes)};
  }
  return std::nullopt;
}

std::vector<SystemFont> find_system_fonts() {
  const FontCatalog catalog;
  if (!catalog.loaded()) return {};
  std::vector<SystemFont> fonts;
  for (const FontGroupProbe& group : FONT_GROUPS) {
    const auto candidates = catalog.covering(group.language, std::span(&group.probe, 1));
    auto chosen = choose_group_font(candidates, group.probe);
    if (!chosen) continue;
    // The number is the count of fonts already kept, so a skipped group leaves no gap: with Korean
    // alone, it is "system 0".
    fonts.push_back(
        {fmt::format("system {}", fonts.size()), group.group, std::move(chosen->bytes)});
  }
  return fonts;
}

}  // namespace velmor::menus
