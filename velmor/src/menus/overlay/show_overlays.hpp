// The in-game overlay layer: the toast, the fast-forward mark, the frame rate and the pause
// window in the run's style.
#pragma once

#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/menus/overlay/overlay_inputs.hpp"

namespace velmor::menus {

// How long a toast stays.
inline constexpr std::chrono::milliseconds TOAST_LIFE{2500};

// The pause window's width at a screen width.
[[nodiscard]] float console_pause_width(float screen_width);
// Its slide to the left at the eased fade.
[[nodiscard]] float console_pause_offset(float screen_width, float fade);

[[nodiscard]] app::seams::UiActions show_overlays(OverlayInputs& inputs);

}  // namespace velmor::menus
