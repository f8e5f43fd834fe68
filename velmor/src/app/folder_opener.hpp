// Shows a folder in the desktop's file manager without waiting for it.
#pragma once

#include <filesystem>

#include "velmor/src/platform/platform.hpp"

namespace velmor::app {

// The desktop's opener for folders and files, given the path as its one argument.
inline constexpr const char* FOLDER_OPENER = "xdg-open";

// Starts the opener and returns at once; a failure to start it is logged as a warning. A path
// that does not exist is passed all the same: the file manager tells its own message.
void open_in_explorer(platform::ProcessSpawner& spawner, const std::filesystem::path& path);

}  // namespace velmor::app
