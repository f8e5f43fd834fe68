// The settings window's three path rows: what is set and a "Choose…" button that asks the
// application for the file dialog; the library picture can also be removed here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::qel_options {

using OptionalPath = std::optional<std::filesystem::path>;

// The whole path, invalid UTF-8 replaced.
[[nodiscard]] std::string shown_path(const std::filesystem::path& path);
// The last component only, invalid UTF-8 replaced; empty when the path has none ("/").
[[nodiscard]] std::string shown_file_name(const std::filesystem::path& path);

// The folder's path or a weak "none", then "Choose…" (`ChooseGamesFolder`).
void games_folder_row(const OptionalPath& games, app::seams::UiActions& actions);
// "Picture", the file name or a weak "none", then "Choose…" (`ChooseCameraPicture`).
void camera_picture_row(const OptionalPath& camera_picture, app::seams::UiActions& actions);
// "Library background", the file name or a weak "none", "Choose…" (`ChooseLibraryPicture`),
// and while a picture is set "Remove", which clears it at once.
void library_background_row(OptionalPath& background, app::seams::UiActions& actions);

// The names the kit logs the rows' buttons under.
inline constexpr const char* GAMES_CHOOSE_ID = "games choose";
inline constexpr const char* CAMERA_CHOOSE_ID = "camera picture choose";
inline constexpr const char* BACKGROUND_CHOOSE_ID = "background choose";
inline constexpr const char* BACKGROUND_REMOVE_ID = "background remove";

}  // namespace velmor::qel_options
