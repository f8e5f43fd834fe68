// The rows of one category of the console-style settings page, and the remembered place of
// the page's window.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>

#include "velmor/src/app/seams/menu_windows.hpp"

struct ImGuiContext;

namespace velmor::app {
struct UiState;
}
namespace velmor::settings {
struct Settings;
}
namespace velmor::gamepad {
struct ConnectedPads;
}

namespace velmor::qel_options {

struct SystemView;

struct PageInputs {
  app::UiState& ui;
  settings::Settings& settings;
  app::seams::UiActions& actions;
  const gamepad::ConnectedPads* pads = nullptr;  // none: no controller is described
  float row_width = 0;                           // W, from the frame
  float offset = 0;                              // D, the category's slide
  const SystemView* system = nullptr;            // none: the System category shows nothing
  // Asks for another frame, for rows that move without input (a mod job's progress).
  std::function<void()> request_redraw{};
};

// Draws the rows of the category `ui.menu_page` in the current window; edits the settings in
// place and appends the actions of its buttons: every category.
void show_page(const PageInputs& in);

// The window "qel options"'s remembered position and size.
struct WindowState {
  ImVec2 position;
  ImVec2 size;
};
[[nodiscard]] std::optional<WindowState> options_window_state(ImGuiContext& context);

// The window's name, its title "Settings" and its id.
inline constexpr const char* OPTIONS_WINDOW_NAME = "Settings###qel options";

}  // namespace velmor::qel_options
