// The game-data and camera-picture cells of the System category: the imported dump, the games
// folder and the cameras' picture, each with the button that asks for another.
#pragma once

#include <filesystem>
#include <optional>

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::qel_options {

// The dump's file name with its whole path as hover, or "Not imported yet"; "Change ROM...".
void imported_rom_cell(const std::optional<std::filesystem::path>& rom_path,
                       app::seams::UiActions& actions);
// The whole folder path or "none"; "Choose...".
void games_folder_cell(const std::optional<std::filesystem::path>& games,
                       app::seams::UiActions& actions);
// The picture's file name (empty for a path without one) or "none"; "Choose...".
void camera_picture_cell(const std::optional<std::filesystem::path>& camera_picture,
                         app::seams::UiActions& actions);

}  // namespace velmor::qel_options
