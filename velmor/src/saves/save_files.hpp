// The game's save folder in the data folder, and the choice of save files among the files and
// folders a user selected.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::saves {

inline constexpr std::string_view TITLE_ID = "00040000000F7E00";
inline constexpr std::uint64_t MAX_SAVE_SIZE = 262'144;
inline constexpr int FOLDER_SEARCH_DEPTH = 3;

// <data>/user/savedata/00040000000F7E00
[[nodiscard]] std::filesystem::path save_dir(const std::filesystem::path& data_dir);
// <data>/user/savedata/00040000000F7E00.format
[[nodiscard]] std::filesystem::path format_header_path(const std::filesystem::path& data_dir);

// A file (not a link, not a folder) of 1 to 262,144 bytes whose UTF-8 name does not begin with
// "." and ends in a three-letter extension spelling SAV in any case.
[[nodiscard]] bool is_save_file(const std::filesystem::path& path);

// The save files directly in the folder, in path order; empty when it cannot be read.
[[nodiscard]] std::vector<std::filesystem::path> list_save_files(
    const std::filesystem::path& folder);

// The folder's own save files; else those of the first sub-folder in path order that yields
// any, searched `depth` levels down. Hidden folders, "__MACOSX" and links are not entered.
[[nodiscard]] std::vector<std::filesystem::path> find_saves_in_folder(
    const std::filesystem::path& folder, int depth);

// The save files of a selection (files, and folders searched three levels down), in path
// order without repeats; an error text when they cannot make a save of the game or include a
// file of the live save folder.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> collect_import_files(
    const std::filesystem::path& data_dir, std::span<const std::filesystem::path> selection);

// The name as written into a save folder: ASCII letters upper-cased.
[[nodiscard]] std::string save_target_name(std::string_view name);

}  // namespace velmor::saves
