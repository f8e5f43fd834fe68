// Who owns the pointer: the menus whenever a menu, a pause or a keyboard request is up, the
// game otherwise; and taking the capture back for the game once nothing holds it.
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {

bool App::keyboard_request() const {
  return session && session->system && session->system->service_states.keyboard.pending();
}

bool App::pointer_for_menus(bool consumed) const {
  if (consumed || !session || ui.paused || ui.options_open || ui.settings_open ||
      keyboard_request()) {
    return true;
  }
  return menu_ui && menu_ui->wants_pointer();
}

void App::maybe_recapture_pointer() {
  if (held_input.captured || aim_off_by_key || !window_focused || suspended) return;
  if (ui.paused || ui.options_open || ui.settings_open) return;
  if (!session || keyboard_request() || !session->is_port_title) return;
  if (session->aim.menu_scene) return;
  if (held_input.pointer_mode == input::PointerMode::Released) return;
  set_pointer_mode(static_cast<std::uint8_t>(held_input.pointer_mode));
}

}  // namespace velmor::app
