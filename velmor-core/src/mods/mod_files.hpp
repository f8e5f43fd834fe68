// Reading one file of a mod folder whole, without following a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::core::mods {

// The file's bytes, or an i/o error; a file larger than fs::MAX_PATCH_OUTPUT is refused.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, fs::FsError> read_mod_file(
    const std::filesystem::path& path);

}  // namespace velmor::core::mods
