// The game-data and camera-picture cells.
#include "velmor/src/qel_options/system/game_data_rows.hpp"

#include <imgui.h>

#include <string>

#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/system/page_text.hpp"

namespace velmor::qel_options {
namespace {

// A label, then its button on the same line.
bool label_and_choose(const std::optional<std::string>& shown, ImU32 colour) {
  // Lowers the text to the baseline of a framed button, and so has to come before the text it
  // aligns.
  ImGui::AlignTextToFramePadding();
  if (shown) {
    page_text(*shown, colour);
  } else {
    page_text("none", menus::look::MUTED);
  }
  ImGui::SameLine();
  return menus::look::flat_button("Choose...", 96, 26, false).clicked;
}

}  // namespace

void imported_rom_cell(const std::optional<std::filesystem::path>& rom_path,
                       app::seams::UiActions& actions) {
  ImGui::AlignTextToFramePadding();
  if (rom_path) {
    const std::string whole = path_text(*rom_path);
    const std::string name = file_name_text(*rom_path);
    // A path without a last component, such as "/", is shown whole instead of as a blank cell.
    page_text(name.empty() ? whole : name, menus::look::INK);
    // Must follow the name directly, since the hover test looks at the last item drawn.
    item_hover(whole);
  } else {
    page_text("Not imported yet", menus::look::MUTED);
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (menus::look::flat_button("Change ROM...", 138, 28, false).clicked) {
    // The click only queues a request. The cell goes on showing the old path until the caller
    // passes another one.
    actions.emplace_back(app::action::ChangeRom{});
  }
}

void games_folder_cell(const std::optional<std::filesystem::path>& games,
                       app::seams::UiActions& actions) {
  std::optional<std::string> shown;
  if (games) shown = path_text(*games);
  // A present path takes the theme's current text colour, packed into the ImU32 that `page_text`
  // expects; the "none" text ignores it and is muted.
  if (label_and_choose(shown,
                       ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Text)))) {
    actions.emplace_back(app::action::ChooseGamesFolder{});
  }
}

void camera_picture_cell(const std::optional<std::filesystem::path>& camera_picture,
                         app::seams::UiActions& actions) {
  std::optional<std::string> shown;
  // There is no fallback to the whole path as in the ROM cell: "/" leaves `shown` set but empty,
  // so "none" does not appear either.
  if (camera_picture) shown = file_name_text(*camera_picture);
  if (label_and_choose(shown,
                       ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Text)))) {
    actions.emplace_back(app::action::ChooseCameraPicture{});
  }
}

}  // namespace velmor::qel_options
