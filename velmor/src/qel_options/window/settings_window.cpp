// The desktop Settings window around its body.
#include "velmor/src/qel_options/window/settings_window.hpp"

#include <imgui.h>

#include <cfloat>

#include "velmor/src/app/app.hpp"
#include "velmor/src/qel_options/window/window_body.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {

// Runs one frame of the window and turns whatever the body edited into a single request to apply,
// found by comparing the settings with a copy taken beforehand.
app::seams::UiActions show_settings_window(app::UiState& ui, bool console_style,
                                           settings::Settings& settings) {
  app::seams::UiActions actions;
  if (console_style || !ui.settings_open) return actions;
  const settings::Settings before = settings;
  const float height = ImGui::GetMainViewport()->Size.y - 16;
  ImGui::SetNextWindowSize(ImVec2(460, height), ImGuiCond_FirstUseEver);
  // The size above counts only on first use, so the height is capped again in each frame.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, height));
  bool open = true;
  if (ImGui::Begin(SETTINGS_WINDOW_NAME, &open)) {
    show_window_body(settings, {ui.key_rebind, ui.pad_rebind}, actions);
  }
  // ImGui wants End even when Begin returned false, as for a collapsed window.
  ImGui::End();
  ui.settings_open = open;
  if (!open) {
    ui.key_rebind.reset();
    ui.pad_rebind.reset();
  }
  if (!(settings == before)) actions.emplace_back(app::action::ApplySettings{});
  return actions;
}

}  // namespace velmor::qel_options
