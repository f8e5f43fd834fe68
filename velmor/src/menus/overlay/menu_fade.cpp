// The fade clock over the GUI's input time.
#include "velmor/src/menus/overlay/menu_fade.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "velmor/src/app/app.hpp"

namespace velmor::menus {
namespace {

// Moves a stored fade value towards open or closed at constant speed and eases only the returned
// copy. The state lives in UiState, so all callers share one clock, and a second call at the same
// GUI time does not move it.
constexpr double LONGEST_STEP = 0.05;  // a long frame never jumps further
constexpr float TRANSITION = 0.28F;
constexpr float POP = 0.16F;
constexpr float SETTLED = 0.0001F;

}  // namespace

float smootherstep(float f) {
  return f * f * f * (f * (6 * f - 15) + 10);
}

float menu_fade(app::UiState& ui, bool console_style, const std::function<void()>& request_redraw) {
  const float target = ui.options_open || (console_style && ui.settings_open) ? 1.0F : 0.0F;
  const double now = ImGui::GetTime();
  // The first call jumps to its target, so nothing animates at start.
  if (!ui.fade_last_time) {
    ui.fade_value = target;
    ui.menu_fade = 1.0F;
    ui.fade_last_time = now;
  } else {
    const auto dt = static_cast<float>(std::clamp(now - *ui.fade_last_time, 0.0, LONGEST_STEP));
    if (dt > 0) {
      ui.fade_last_time = now;
      const float gap = target - ui.fade_value;
      if (std::abs(gap) > SETTLED) {
        const float step = dt / TRANSITION;
        // Lands exactly on the target instead of overshooting: steps of 0.05 s add about 0.179, so
        // the sixth step from 0 reaches 1.
        ui.fade_value = std::abs(gap) <= step ? target : ui.fade_value + std::copysign(step, gap);
      } else {
        ui.fade_value = target;
      }
      if (ui.menu_fade < 1.0F) ui.menu_fade = std::min(1.0F, ui.menu_fade + dt / POP);
    }
  }
  if ((std::abs(ui.fade_value - target) > SETTLED || ui.menu_fade < 1.0F) && request_redraw)
    request_redraw();
  return smootherstep(std::clamp(ui.fade_value, 0.0F, 1.0F));
}

}  // namespace velmor::menus
