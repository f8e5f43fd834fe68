// What the mods page's actions check before they touch a mod's folder.
#pragma once

#include <string_view>

namespace velmor::app {

// The message of an id that names no folder of the mod library.
inline constexpr const char* MOD_FOLDER_GONE = "Mod folder no longer exists on disk.";

// True when the id is one plain folder name: not empty, "." or "..", and without a path
// separator, drive colon or NUL, so it can name nothing outside the library.
[[nodiscard]] bool is_plain_mod_id(std::string_view id);

}  // namespace velmor::app
