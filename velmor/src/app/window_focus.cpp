// The window's keyboard focus: the pause and pointer release of a focus loss, and their end
// when the focus comes back.
#include "velmor/src/app/app.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"

namespace velmor::app {
namespace {

constexpr std::uint8_t NO_POINTER_MODE = 2;

}  // namespace

void App::handle_focus(bool focused) {
  if (!focused) {
    window_focused = false;
    cursor_inside = false;
    cursor_known = false;
    fast_forward_key = false;
    // A joined room keeps running for the others in it.
    const bool pause = settings.pause_unfocused && session && !room;
    paused_by_focus = pause && !suspended;
    suspended = suspended || pause;
    pointer_mode_on_focus = settings.recapture_mouse && held_input.captured
                                ? static_cast<std::uint8_t>(held_input.pointer_mode)
                                : NO_POINTER_MODE;
    set_pointer_mode(NO_POINTER_MODE);
    held_input.clear();
    sprint_state.clear();
    pad_nav.clear_directions();
    if (gyro) (void)gyro->take_delta();
    return;
  }

  window_focused = true;
  if (gyro) (void)gyro->take_delta();
  if (paused_by_focus) suspended = false;
  paused_by_focus = false;
  const std::uint8_t remembered = std::exchange(pointer_mode_on_focus, NO_POINTER_MODE);
  if (remembered != NO_POINTER_MODE && session && !ui.paused) set_pointer_mode(remembered);
}

}  // namespace velmor::app
