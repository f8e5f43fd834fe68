// Hover texts of the console-style menus: readable over any panel and inside the window.
#pragma once

#include <string_view>

namespace velmor::menus::look {

// The hover text of the last item: ink on the panels' paper (a shade lighter than the cream
// window it lies over), in an ink outline, wrapped so the box stays inside the display.
void hover_text(std::string_view text);

// Where hover texts wrap on a display `display_width` wide: its width less the box's margins.
[[nodiscard]] float hover_wrap_width(float display_width);

}  // namespace velmor::menus::look
