// Text in a face at a size in points: a scope for the GUI's own widgets, and direct drawing and
// measuring for painters.
#pragma once

#include <imgui.h>

#include <string_view>

#include "velmor/src/menus/system_fonts.hpp"

namespace velmor::menus::kit {

struct TextStyle {
  TextFace face = TextFace::regular;
  float size = 13.0F;
};

inline constexpr TextStyle BODY{TextFace::regular, 13.0F};
inline constexpr TextStyle STRONG{TextFace::bold, 13.0F};
inline constexpr TextStyle HEADING{TextFace::bold, 18.0F};
inline constexpr TextStyle SMALL{TextFace::regular, 11.0F};
inline constexpr TextStyle MONO{TextFace::mono, 13.0F};

// The baked font nearest above the style's size, and the style's size in points.
[[nodiscard]] ImFont* style_font(TextStyle style);

// The GUI's widgets inside draw in the style.
class TextScope {
 public:
  explicit TextScope(TextStyle style);
  ~TextScope();
  TextScope(const TextScope&) = delete;
  TextScope& operator=(const TextScope&) = delete;

 private:
  ImFont* font_;
  float saved_scale_;
};

[[nodiscard]] inline TextScope text_scope(TextStyle style) {
  return TextScope(style);
}

// One line at `position`, never read as a format.
void draw_text(ImDrawList& list, TextStyle style, ImVec2 position, ImU32 colour,
               std::string_view text);
[[nodiscard]] ImVec2 text_size(TextStyle style, std::string_view text);

// The theme's dimmed text colour, for weak labels.
[[nodiscard]] ImU32 weak_text_colour();

}  // namespace velmor::menus::kit
