// The fade clock shared by the pause menu and the settings page.
#pragma once

#include <functional>

namespace velmor::app {
struct UiState;
}

namespace velmor::menus {

// Steps the fade towards its target by the GUI time since the last step (at most 0.05 s) and
// returns the eased value, 0 to 1; asks for another frame while it moves.
float menu_fade(app::UiState& ui, bool console_style, const std::function<void()>& request_redraw);

// f^3 (f (6 f - 15) + 10).
[[nodiscard]] float smootherstep(float f);

}  // namespace velmor::menus
