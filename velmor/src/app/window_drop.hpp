// What a file dropped on the window is taken for.
#pragma once

#include <filesystem>

namespace velmor::app {

// A mod to import: a folder (not a link to one), or a file whose lower-cased name ends in one of
// the mod archive or patch extensions.
[[nodiscard]] bool is_mod_path(const std::filesystem::path& path);

}  // namespace velmor::app
