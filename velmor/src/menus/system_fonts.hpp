// The host's fonts that give the menus Japanese, Korean and Chinese glyphs: per language, the
// files the font configuration sorts first, each checked with the font engine.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::menus {

enum class FontGroup : std::uint8_t { japanese, korean, chinese };

struct FontGroupProbe {
  FontGroup group;
  const char* language;  // the font configuration's language tag
  char32_t probe;
};

// Tried in this order.
inline constexpr std::array<FontGroupProbe, 3> FONT_GROUPS = {{
    {FontGroup::japanese, "ja", U'\u3042'},
    {FontGroup::korean, "ko", U'\uD55C'},
    {FontGroup::chinese, "zh-cn", U'\u6C49'},
}};

// The font files whose character sets hold the probe, in the configuration's order of
// preference for the language (FONTCONFIG_FILE, else the host's configuration); each file once.
[[nodiscard]] std::vector<std::filesystem::path> system_font_candidates(std::string_view language,
                                                                        char32_t probe);

struct ChosenFont {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;  // the whole file
};

// The first candidate that reads whole, opens as a font (a collection's face 0) and maps the
// probe to a glyph other than 0, in FreeType and in the GUI's own rasteriser.
[[nodiscard]] std::optional<ChosenFont> choose_group_font(
    std::span<const std::filesystem::path> candidates, char32_t probe);

struct SystemFont {
  std::string name;  // "system 0", "system 1", ... in group order
  FontGroup group;
  std::vector<std::uint8_t> bytes;
};

// One font for each group that has one.
[[nodiscard]] std::vector<SystemFont> find_system_fonts();

// The menus' own faces, each from one family and style.
enum class TextFace : std::uint8_t { regular, bold, oblique, mono };
inline constexpr std::size_t TEXT_FACE_COUNT = 4;

struct MenuFace {
  TextFace face;
  std::vector<std::uint8_t> bytes;
};

// The faces the font configuration has under their exact family and style (DejaVu Sans Book,
// Bold and Oblique, DejaVu Sans Mono Book), each checked as the group fonts are; a missing one
// is left out.
[[nodiscard]] std::vector<MenuFace> find_menu_faces();

}  // namespace velmor::menus
