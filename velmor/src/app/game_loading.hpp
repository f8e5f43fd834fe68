// Where the imported copy of the dump lives in the data folder, and the comparison of two dump
// paths.
#pragma once

#include <filesystem>

namespace velmor::app {

// <data>/game/cinderwing_vigilant.<ext>: the source's extension lower-cased when it is cci,
// 3ds, cia or cxi, else cci.
[[nodiscard]] std::filesystem::path imported_game_path(const std::filesystem::path& data_dir,
                                                       const std::filesystem::path& source);

// The canonical forms when both paths have one, else the paths component by component.
[[nodiscard]] bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmor::app
