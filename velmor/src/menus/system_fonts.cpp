// The menus' fallback fonts through fontconfig, each file checked with FreeType.
#include "velmor/src/menus/system_fonts.hpp"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>

#include "velmor-core/src/services/system_archives/host_files.hpp"
#include "velmor/src/menus/gui_font_check.hpp"

namespace velmor::menus {
namespace {

struct MenuFontConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct MenuFontPatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct MenuFontCharSetDeleter {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct MenuFontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// A configuration of its own for each search: nothing is kept between window creations, and
// FONTCONFIG_FILE is read afresh.
std::unique_ptr<FcConfig, MenuFontConfigDeleter> load_font_config() {
  std::unique_ptr<FcConfig, MenuFontConfigDeleter> config(FcConfigCreate());
  if (config && (FcConfigParseAndLoad(config.get(), nullptr, FcTrue) == FcFalse ||
                 FcConfigBuildFonts(config.get()) == FcFalse)) {
    config.reset();
  }
  return config;
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  namespace archives = core::services::system_archives;
  auto bytes = archives::read_host_file(path, std::numeric_limits<std::uint64_t>::max(),
                                        archives::Links::Follow);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

struct FreeTypeLibrary {
  FreeTypeLibrary() {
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
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) !=
      0) {
    return false;
  }
  const bool maps = FT_Get_Char_Index(face, probe) != 0;
  FT_Done_Face(face);
  return maps;
}

std::vector<std::filesystem::path> covering_files(FcConfig* config, std::string_view language,
                                                  char32_t probe) {
  const std::unique_ptr<FcPattern, MenuFontPatternDeleter> pattern(FcPatternCreate());
  const std::unique_ptr<FcCharSet, MenuFontCharSetDeleter> wanted(FcCharSetCreate());
  if (!pattern || !wanted) return {};
  const std::string tag(language);
  FcCharSetAddChar(wanted.get(), probe);
  FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(tag.c_str()));
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  const std::unique_ptr<FcFontSet, MenuFontSetDeleter> sorted(
      FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return {};
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcCharSet* charset = nullptr;
    FcChar8* file = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcCharSetHasChar(charset, probe) == FcFalse) continue;
    std::filesystem::path path(reinterpret_cast<const char*>(file));
    if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

// The file of the best match for the family and style, when the match is that family and
// style and not the configuration's nearest substitute.
std::optional<std::filesystem::path> exact_face_file(FcConfig* config, const char* family,
                                                     const char* style) {
  const std::unique_ptr<FcPattern, MenuFontPatternDeleter> pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddString(pattern.get(), FC_STYLE, reinterpret_cast<const FcChar8*>(style));
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  const std::unique_ptr<FcPattern, MenuFontPatternDeleter> match(
      FcFontMatch(config, pattern.get(), &result));
  if (!match) return std::nullopt;
  FcChar8* found_family = nullptr;
  FcChar8* found_style = nullptr;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FAMILY, 0, &found_family) != FcResultMatch ||
      FcPatternGetString(match.get(), FC_STYLE, 0, &found_style) != FcResultMatch ||
      FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
    return std::nullopt;
  }
  if (std::string_view(reinterpret_cast<const char*>(found_family)) != family ||
      std::string_view(reinterpret_cast<const char*>(found_style)) != style) {
    return std::nullopt;
  }
  return std::filesystem::path(reinterpret_cast<const char*>(file));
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
  const auto config = load_font_config();
  if (!config) return {};
  std::vector<MenuFace> faces;
  for (const Wanted& wanted : WANTED) {
    const auto file = exact_face_file(config.get(), wanted.family, wanted.style);
    if (!file) continue;
    auto chosen = choose_group_font(std::span(&*file, 1), U'A');
    if (chosen) faces.push_back({wanted.face, std::move(chosen->bytes)});
  }
  return faces;
}

std::vector<std::filesystem::path> system_font_candidates(std::string_view language,
                                                          char32_t probe) {
  const auto config = load_font_config();
  if (!config) return {};
  return covering_files(config.get(), language, probe);
}

std::optional<ChosenFont> choose_group_font(std::span<const std::filesystem::path> candidates,
                                            char32_t probe) {
  const FreeTypeLibrary freetype;
  if (freetype.library == nullptr) return std::nullopt;
  for (const std::filesystem::path& path : candidates) {
    auto bytes = read_whole_file(path);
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
  const auto config = load_font_config();
  if (!config) return {};
  std::vector<SystemFont> fonts;
  for (const FontGroupProbe& group : FONT_GROUPS) {
    const auto candidates = covering_files(config.get(), group.language, group.probe);
    auto chosen = choose_group_font(candidates, group.probe);
    if (!chosen) continue;
    fonts.push_back(
        {fmt::format("system {}", fonts.size()), group.group, std::move(chosen->bytes)});
  }
  return fonts;
}

}  // namespace velmor::menus
