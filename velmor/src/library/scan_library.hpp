// The scan of a games folder: every game file read into an entry, updates, DLC and Download
// Play children matched to their games.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "velmor/src/app/seams/library.hpp"

namespace velmor::library {

inline constexpr std::string_view READER_FAILED_TEXT = "Velmor couldn't read it, please report it";

using EntryReader = std::function<app::seams::LibraryEntry(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& data_dir)>;

// The folder's entries (sorted) and Download Play children (in found order); a folder that
// cannot be listed gives empty lists.
[[nodiscard]] app::seams::LibraryScan scan_library(
    const std::filesystem::path& games_folder,
    const std::optional<std::filesystem::path>& data_dir);
// The same with another reader of game files; what escapes it becomes that file's problem.
[[nodiscard]] app::seams::LibraryScan scan_library(
    const std::filesystem::path& games_folder, const std::optional<std::filesystem::path>& data_dir,
    const EntryReader& read_entry);

}  // namespace velmor::library
