// The console-style settings page: it fades in beside the pause menu, holds the six category
// tabs, one scroll area per category with its rows, the back button and the hint band.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/qel_options/system/system_view.hpp"

namespace velmor::app {
struct UiState;
}
namespace velmor::settings {
struct Settings;
}
namespace velmor::gamepad {
struct ConnectedPads;
}

namespace velmor::menus {

struct SettingsPageInputs {
  app::UiState& ui;
  settings::Settings& settings;
  bool console_style = true;
  const gamepad::ConnectedPads* pads = nullptr;
  std::function<void()> request_redraw;
  // The System category's view of the application; its port mode and redraw are the page's.
  qel_options::SystemView system{};
};

// The window W and its most height H for a screen.
struct SettingsPageSize {
  float width = 0;
  float max_height = 0;
};
[[nodiscard]] SettingsPageSize settings_page_size(float screen_width, float screen_height);
// The scroll area's most height for H: max(H - 215, 110).
[[nodiscard]] float settings_scroll_max_height(float max_height);

// Every frame: nothing below visibility 0.01 (the captures cleared once the page is to close);
// else the window, and one `ApplySettings` when the frame changed the settings.
app::seams::UiActions show_settings_page(SettingsPageInputs& in);

// The window's content; true when "← Back" was clicked.
bool settings_frame(app::UiState& ui, settings::Settings& settings, app::seams::UiActions& actions,
                    const gamepad::ConnectedPads* pads, float visibility, float max_height,
                    const qel_options::SystemView& system = {});

// The tabs on one row from an available width of 596, else wrapped.
void category_tabs_row(app::UiState& ui);
void category_tabs_wrapped(app::UiState& ui);

// The scroll area's id string of a category; each keeps its own scroll position.
[[nodiscard]] std::string settings_scroll_id(std::uint8_t category);

}  // namespace velmor::menus
