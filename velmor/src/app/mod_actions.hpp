// What the mods page's actions check before they touch a mod's folder.
#pragma once

#include "velmor-core/src/mods/mod_manifest.hpp"

namespace velmor::app {

// The message of an id that names no folder of the mod library.
inline constexpr const char* MOD_FOLDER_GONE = "Mod folder no longer exists on disk.";

using core::mods::is_plain_mod_id;

}  // namespace velmor::app
