// The usage text of the program, printed by -h, --help and a headless run without a game.
#pragma once

#include <string_view>

namespace velmor::app {

extern const std::string_view USAGE_TEXT;

}  // namespace velmor::app
