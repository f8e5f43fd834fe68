// The window-mode row.
#include "velmor/src/qel_options/window_mode_row.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/qel_options/value_lists.hpp"

namespace velmor::qel_options {

// Puts the mode list and a switch button on one line and returns whether the list changed
// anything. The list edits `mode` and `fullscreen` in place, while the button only queues an
// action, so a click alone returns false.
bool window_mode_row(float width, settings::WindowMode& mode, bool& fullscreen,
                     app::seams::UiActions& actions) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  // At width 300 the list gets 204, as the 8 gap and the 88 button take 96.
  ImGui::SetNextItemWidth(std::max(width - 96.0F, 130.0F));
  const std::string shown(entry_text(mode));
  bool changed = false;
  if (ImGui::BeginCombo("##qel_audio_window_mode", shown.c_str())) {
    changed = window_mode_options(mode, fullscreen);
    ImGui::EndCombo();
  }
  menus::kit::note_item("qel_audio_window_mode");
  ImGui::SameLine();
  // The text follows what the list left this frame.
  const char* text = mode == settings::WindowMode::Windowed ? "Fullscreen" : "Windowed";
  if (menus::look::flat_button(text, 88, 26, false).clicked) {
    actions.emplace_back(app::action::ToggleFullscreen{});
  }
  ImGui::PopStyleVar();
  return changed;
}

}  // namespace velmor::qel_options
