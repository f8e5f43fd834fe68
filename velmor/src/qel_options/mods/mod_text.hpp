// Text of the mods rows and the Mods category: drawn as it is (never read as a format or an id)
// in a style and colour, and logged under itself for tests.
#pragma once

#include <imgui.h>

#include <string_view>

#include "velmor/src/menus/kit/text_style.hpp"

namespace velmor::qel_options::mods {

// One line, not wrapped.
void text_line(menus::kit::TextStyle style, ImU32 colour, std::string_view text);
// Wrapped at the content region's right edge.
void wrapped_text(menus::kit::TextStyle style, ImU32 colour, std::string_view text);

}  // namespace velmor::qel_options::mods
