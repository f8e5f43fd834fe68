// The version this program was released as: the one text the updater compares with releases
// and the system report shows.
#pragma once

#include <string_view>

namespace velmor::updater {

inline constexpr std::string_view BUILT_IN_VERSION = "0.3.3";

}  // namespace velmor::updater
