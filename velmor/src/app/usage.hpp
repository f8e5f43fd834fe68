// The usage texts of the two programs, printed by -h, --help and a headless run without a game.
#pragma once

#include <string_view>

namespace velmor::app {

extern const std::string_view USAGE_TEXT;
// The games library's, `velmor-library`.
extern const std::string_view LIBRARY_USAGE_TEXT;

}  // namespace velmor::app
