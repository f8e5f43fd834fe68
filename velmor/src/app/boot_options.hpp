// The boot options of every System the application makes: the command line over the settings.
#pragma once

#include <string>
#include <string_view>

#include "velmor-core/src/system/system_config.hpp"

namespace velmor::app {

struct App;

// The nickname the console reports: trimmed, cut to its first 10 characters, "Player" when
// nothing is left.
[[nodiscard]] std::string console_nickname(std::string_view setting);

// Never fails: what is missing keeps the defaults.
[[nodiscard]] core::SystemConfig system_config(const App& app);

}  // namespace velmor::app
