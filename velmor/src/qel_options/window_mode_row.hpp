// The WINDOW & OVERLAY section's window-mode controls: the mode list and a button that
// switches between windowed and full screen at once.
#pragma once

#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::qel_options {

// The combo box "qel_audio_window_mode", max(width - 96, 130) wide, then the 88 x 26 button
// ("Fullscreen" while the mode is windowed, else "Windowed") that appends `ToggleFullscreen`.
// True when the list changed the mode or the flag.
bool window_mode_row(float width, settings::WindowMode& mode, bool& fullscreen,
                     app::seams::UiActions& actions);

}  // namespace velmor::qel_options
