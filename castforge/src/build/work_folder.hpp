// The per-title work folder of a build and the writing of its files: a folder of ours (0700)
// in the user's cache, or a fresh one under the temporary folder, and files created anew,
// never through a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace castforge::build {

// $XDG_CACHE_HOME/castforge/<TID>, else ~/.cache/castforge/<TID>; none when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> build_cache_dir(std::uint64_t title_id);

// Creates the folder with its parents (the folder itself 0700) and checks that it is a folder
// of ours that no one else can write; "could not create {}, {}" otherwise.
[[nodiscard]] velmor::base::Status<std::string> create_private_folder(
    const std::filesystem::path& folder);

// A new folder "castforge-<TID>-XXXXXX" under the temporary folder.
[[nodiscard]] velmor::base::Result<std::filesystem::path, std::string> create_temporary_work_folder(
    std::uint64_t title_id);

// Replaces the file with the text (mode 0600); "could not write {}, {}" otherwise.
[[nodiscard]] velmor::base::Status<std::string> write_new_file(const std::filesystem::path& path,
                                                               std::string_view text);

}  // namespace castforge::build
