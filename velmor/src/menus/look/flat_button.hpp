// The console-style menus' button: exactly its size, reachable by navigation, drawn with a
// shadow that it loses while held.
#pragma once

#include <string_view>

namespace velmor::menus::look {

struct ButtonResponse {
  bool clicked = false;
  bool hovered = false;
  bool pressed = false;  // held down on it, by the pointer or navigation
};

// `text` is the button's id too: menus' own labels only.
ButtonResponse flat_button(std::string_view text, float width, float height, bool primary);

// A heading tag: white small text on an ink parallelogram, then 4 px.
void section_header(std::string_view text);

}  // namespace velmor::menus::look
