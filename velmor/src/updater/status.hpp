// What the updater asks of the environment: the running program's version text and whether the
// companion launcher keeps this copy up to date.
#pragma once

#include <string>
#include <string_view>

namespace velmor::platform {
class Environment;
}

namespace velmor::updater {

// The version this program was released as.
inline constexpr std::string_view BUILT_IN_VERSION = "0.3.3";

// QEL_TEST_VERSION when it is valid text and not blank: trimmed, leading lower-case 'v's
// removed ("v0.4.0" is "0.4.0", "V0.4.0" stays); else the built-in version.
[[nodiscard]] std::string current_version(const platform::Environment& environment);

// PORTLIGHT is valid text whose trimmed value is "1": the launcher manages updates, so this copy
// neither checks nor installs them, nor cleans up an old executable.
[[nodiscard]] bool launched_by_launcher(const platform::Environment& environment);

}  // namespace velmor::updater
