// Colours at the window's visibility.
#include "velmor/src/menus/look/palette.hpp"

#include "velmor/src/menus/kit/layout.hpp"

namespace velmor::menus::look {

ImU32 painted(ImU32 colour) {
  return kit::visible(colour, ImGui::GetStyle().Alpha);
}

}  // namespace velmor::menus::look
