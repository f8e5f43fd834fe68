// Reading one game file of the library into its entry, or into the problem that keeps it from
// being played.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-fs/src/fs_error.hpp"
#include "velmor/src/app/seams/library.hpp"

namespace velmor::library {

inline constexpr std::string_view ENCRYPTED_TEXT = "Encrypted, Velmor needs a decrypted dump";
inline constexpr std::string_view EMPTY_TEXT = "Empty, its download may not have finished";

// An unplayable file: its stem as title and the text; nothing else.
[[nodiscard]] app::seams::LibraryEntry problem_entry(const std::filesystem::path& path,
                                                     std::string text);

// The sentence a dump the image reader refused shows.
[[nodiscard]] std::string open_problem(const fs::FsError& error);

// The file opened as a game image, with its SMDH title, publisher and icon; `mods` is looked
// at only with a data folder.
[[nodiscard]] app::seams::LibraryEntry read_library_entry(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& data_dir);

}  // namespace velmor::library
