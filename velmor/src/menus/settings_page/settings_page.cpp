// The settings page's window, its fade and slide, and the change it hands the application.
#include "velmor/src/menus/settings_page/settings_page.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/overlay/menu_fade.hpp"
#include "velmor/src/qel_options/show_page.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::menus {
namespace {

constexpr ImGuiWindowFlags PAGE_FLAGS =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

void clear_captures(app::UiState& ui) {
  ui.key_rebind.reset();
  ui.pad_rebind.reset();
}

}  // namespace

SettingsPageSize settings_page_size(float screen_width, float screen_height) {
  return {std::clamp(screen_width - 32, 320.0F, 660.0F),
          std::clamp(screen_height - 32, 240.0F, 610.0F)};
}

float settings_scroll_max_height(float max_height) {
  return std::max(max_height - 215, 110.0F);
}

app::seams::UiActions show_settings_page(SettingsPageInputs& in) {
  app::seams::UiActions actions;
  app::UiState& ui = in.ui;
  const float a = menu_fade(ui, in.console_style, in.request_redraw);
  const float c = std::clamp((a - 0.35F) / 0.65F, 0.0F, 1.0F);
  const bool target = ui.options_open || (in.console_style && ui.settings_open);
  if (c <= 0.01F) {
    if (!target) clear_captures(ui);
    return actions;
  }
  const settings::Settings before = in.settings;
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const SettingsPageSize size = settings_page_size(screen.x, screen.y);
  const float slide = std::clamp(0.24F * screen.x, 120.0F, 300.0F) * (1 - a);
  ImGui::SetNextWindowPos(ImVec2(screen.x / 2 + slide, screen.y / 2), ImGuiCond_Always,
                          ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSizeConstraints(ImVec2(size.width, 0), ImVec2(size.width, size.max_height));
  ImGuiWindowFlags flags = PAGE_FLAGS;
  if (c < 0.95F) flags |= ImGuiWindowFlags_NoInputs;
  bool back = false;
  {
    const look::PanelWindowStyle frame;
    if (ImGui::Begin(qel_options::OPTIONS_WINDOW_NAME, nullptr, flags)) {
      look::window_frame(c);
      qel_options::SystemView system = in.system;
      system.port_mode = in.console_style;
      system.request_redraw = in.request_redraw;
      back = settings_frame(ui, in.settings, actions, in.pads, c, size.max_height, system);
    }
    ImGui::End();
  }
  if (back) {
    ui.settings_open = false;
    ui.options_open = false;
    clear_captures(ui);
  }
  if (!(in.settings == before)) actions.emplace_back(app::action::ApplySettings{});
  return actions;
}

}  // namespace velmor::menus
