// The desktop Settings window: closable, one scrolling column of every setting, shown only
// with the desktop-style menus while `settings_open` holds.
#pragma once

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::app {
struct UiState;
}
namespace velmor::settings {
struct Settings;
}

namespace velmor::qel_options {

inline constexpr const char* SETTINGS_WINDOW_NAME = "Settings###settings";

// Nothing in the console style. Else the window while `settings_open`; closing it ends both
// binding captures. The rows' actions, then `ApplySettings` when the frame changed the record.
app::seams::UiActions show_settings_window(app::UiState& ui, bool console_style,
                                           settings::Settings& settings);

}  // namespace velmor::qel_options
