// The port's C override sources for a recompiled build of the game, as the program carries them
// (lines ending in CR LF), and their writing into the build's override folder.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "velmor-base/src/result.hpp"

namespace qel {

struct BuiltinSource {
  std::string_view name;
  std::string_view text;
};

// qel_aim_mode.c, qel_air_aim.c and qel_mouse_look.c, in that order.
[[nodiscard]] std::span<const BuiltinSource> builtin_override_sources();

// Creates the folder with its missing parents, then writes the sources into it in their order,
// each created or truncated (0600, never through a link); the first error ends the writing.
// No "overrides.h": the build generates it.
[[nodiscard]] velmor::base::Status<std::error_code> write_builtin_override_sources(
    const std::filesystem::path& folder);

}  // namespace qel
