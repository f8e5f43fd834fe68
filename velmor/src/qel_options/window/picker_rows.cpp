// The path rows of the settings window.
#include "velmor/src/qel_options/window/picker_rows.hpp"

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "velmor-base/src/text.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::qel_options {
namespace {

// Each row draws a stored path, or a weak "none", beside a button, and a click on "Choose…" only
// appends an action to the caller's list. Paths go through a lossy UTF-8 conversion before they
// reach ImGui. The one setting changed here directly is the library background, which its "Remove"
// button clears.
constexpr const char* CHOOSE_TEXT = "Choose\u2026";

// A path's bytes need not be valid UTF-8, and a broken one has to stay showable: "a", 0xFF,
// "b.png" comes out with U+FFFD in the middle.
std::string picker_lossy(const std::string& bytes) {
  return base::utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The value's text, or "none" in the weak colour; the kit logs it as "<id> value".
void picker_value_label(const std::optional<std::string>& text, std::string_view id) {
  // Continues the line of the label the caller has just drawn, so something must come before it.
  ImGui::SameLine();
  if (text) {
    // An empty name still counts as set: it draws an item of zero width, not "none".
    ImGui::TextUnformatted(text->c_str());
  } else {
    ImGui::TextDisabled("%s", "none");
  }
  menus::kit::note_item(std::string(id) + " value");
}

// "Choose…" under the row's own id: the three rows share the label.
bool picker_choose_button(const char* id) {
  ImGui::SameLine();
  ImGui::PushID(id);
  const bool clicked = ImGui::Button(CHOOSE_TEXT);
  ImGui::PopID();
  menus::kit::note_item(id);
  return clicked;
}

}  // namespace

std::string shown_path(const std::filesystem::path& path) {
  // Needs a platform whose native path strings are narrow, as on POSIX.
  return picker_lossy(path.native());
}

std::string shown_file_name(const std::filesystem::path& path) {
  return picker_lossy(path.filename().native());
}

void games_folder_row(const OptionalPath& games, app::seams::UiActions& actions) {
  ImGui::PushID("games row");
  // Lowers the text to the height of the button that follows on the same line.
  ImGui::AlignTextToFramePadding();
  if (games) {
    ImGui::TextUnformatted(shown_path(*games).c_str());
  } else {
    ImGui::TextDisabled("%s", "none");
  }
  menus::kit::note_item("games value");
  if (picker_choose_button(GAMES_CHOOSE_ID)) actions.emplace_back(app::action::ChooseGamesFolder{});
  ImGui::PopID();
}

void camera_picture_row(const OptionalPath& camera_picture, app::seams::UiActions& actions) {
  ImGui::PushID("camera picture row");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Picture");
  picker_value_label(
      camera_picture ? std::optional(shown_file_name(*camera_picture)) : std::nullopt,
      "camera picture");
  if (picker_choose_button(CAMERA_CHOOSE_ID))
    actions.emplace_back(app::action::ChooseCameraPicture{});
  ImGui::PopID();
}

void library_background_row(OptionalPath& background, app::seams::UiActions& actions) {
  ImGui::PushID("background row");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Library background");
  picker_value_label(background ? std::optional(shown_file_name(*background)) : std::nullopt,
                     "background");
  if (picker_choose_button(BACKGROUND_CHOOSE_ID)) {
    actions.emplace_back(app::action::ChooseLibraryPicture{});
  }
  if (background) {
    ImGui::SameLine();
    const bool remove = ImGui::Button("Remove");
    menus::kit::note_item(BACKGROUND_REMOVE_ID);
    // Cleared after the row is drawn, so this frame still shows the old name and the button.
    if (remove) background.reset();
  }
  ImGui::PopID();
}

}  // namespace velmor::qel_options
