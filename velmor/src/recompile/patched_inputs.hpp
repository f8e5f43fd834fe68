// What a recompile takes in place of the dump's own code, extended header and module files when
// the title's update or its active mods change them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "castforge/src/image/patched_inputs.hpp"

namespace velmor::recompile {

struct GameInputs {
  castforge::image::PatchedInputs patched;  // romfs_lookup answers the changed modules
  std::vector<std::string> module_paths;    // of the changed modules, in list order
};

// The game's code with the update and the mods applied, the replacement extended header and
// the changed modules; none when neither an update nor a mod changes anything. The game file
// is opened only with an update path, or with a data folder whose mods change the game.
// Failures are logged and leave the build to the dump alone.
[[nodiscard]] std::optional<GameInputs> patched_inputs(
    const std::filesystem::path& dump, const std::optional<std::filesystem::path>& update_path,
    std::uint64_t title_id, const std::optional<std::filesystem::path>& data_dir);

}  // namespace velmor::recompile
