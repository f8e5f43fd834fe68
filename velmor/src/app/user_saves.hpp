// The one-time copy of the console storage that older versions kept in ./user into the data
// folder.
#pragma once

#include <filesystem>
#include <system_error>

namespace velmor::app {

// Copies the tree under `from` into `to` (made with its parents when missing): folders that are
// not links recursively, everything else as a file with its contents and permissions. Links are
// never followed. The first error ends the copy; what was copied stays.
[[nodiscard]] std::error_code copy_dir_all(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// Copies `source` (by default "user" in the working directory) to `<data_dir>/user` when the
// destination is missing and the source is a real folder. The copy is made in
// `<data_dir>/user.copying` and renamed at the end, so the data folder never holds half a copy.
// The source is never changed. Problems are logged.
void copy_user_saves(const std::filesystem::path& data_dir,
                     const std::filesystem::path& source = "user");

}  // namespace velmor::app
