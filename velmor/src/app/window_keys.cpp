// A key of the window: a pending rebinding, the fast-forward key, the application's shortcuts,
// the port's fixed arrow buttons, and the key bindings of the held input.
#include <array>
#include <optional>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"

namespace velmor::app {
namespace {

using settings::Binding;
using settings::KeyCode;
using settings::LayoutSetting;

// The H shortcut acts only while the session's aim reports this layout kind.
constexpr std::uint8_t LAYOUT_FILE_SELECT = 13;
// Goes to the presenter as the second layout while the aim's alternate layout is on.
constexpr std::uint8_t LAYOUT_CHAPTER_SELECT = 10;
constexpr std::uint8_t POINTER_RELEASED = 2;

// F9's cycle, in the order the key walks it.
constexpr std::array<LayoutSetting, 6> LAYOUT_CYCLE = {
    LayoutSetting::Auto,       LayoutSetting::TopOnly, LayoutSetting::LargeTop,
    LayoutSetting::SideBySide, LayoutSetting::Stacked, LayoutSetting::BottomOnly};

// The step wraps, so BottomOnly at index 5 gives (5 + 1) % 6 = 0, which is Auto. A layout missing
// from the table restarts the cycle at Auto too.
LayoutSetting next_layout(LayoutSetting layout) {
  for (std::size_t i = 0; i < LAYOUT_CYCLE.size(); ++i) {
    if (LAYOUT_CYCLE[i] == layout) return LAYOUT_CYCLE[(i + 1) % LAYOUT_CYCLE.size()];
  }
  return LayoutSetting::Auto;
}

// The console button an unbound arrow key or the keypad's Enter drives in a port title.
std::optional<std::uint32_t> fixed_port_button(KeyCode code) {
  switch (code) {
    case KeyCode::ArrowDown:
      return input::BUTTON_DOWN;
    case KeyCode::ArrowLeft:
      return input::BUTTON_LEFT;
    case KeyCode::ArrowRight:
      return input::BUTTON_RIGHT;
    case KeyCode::ArrowUp:
      return input::BUTTON_UP;
    case KeyCode::NumpadEnter:
      return input::BUTTON_A;
    default:
      return std::nullopt;
  }
}

// What a shortcut left of the key: nothing more happens, or it goes on to the game.
enum class Shortcut : std::uint8_t { done, go_on };

}  // namespace

// Each stage may swallow a press before the next one sees it. A release passes all of them and
// reaches held_input.press at the end, so a key pressed before a menu opened cannot stay held.
void App::handle_key(const platform::sdl::KeyboardInput& key, bool consumed) {
  if (!key.key) return;
  const KeyCode code = *key.key;
  const Binding binding = Binding::key(code);
  const bool pressed = key.pressed;
  const settings::Keys& keys = settings.keys;

  // Backspace or Delete stores 0 in the slot and Escape leaves it unchanged. Another key goes on
  // as an ordinary press while the pad rebinding stays pending.
  if (pressed && ui.pad_rebind) {
    if (code == KeyCode::Backspace || code == KeyCode::Delete) {
      settings.pad.set_binding(*ui.pad_rebind, 0);
      ui.pad_rebind.reset();
      apply_settings();
      return;
    }
    if (code == KeyCode::Escape) {
      ui.pad_rebind.reset();
      return;
    }
  }
  if (pressed && ui.key_rebind) {
    // Taking the slot out ends the rebinding before the key is looked at, so Escape ends it too,
    // with the old binding kept.
    const std::size_t slot = *std::exchange(ui.key_rebind, std::nullopt);
    if (code != KeyCode::Escape) {
      settings.keys.set_binding(slot, binding);
      apply_settings();
    }
    return;
  }

  const bool request = keyboard_request();
  // Fast-forward lasts as long as Tab is held. A release makes the expression false whatever the
  // session or request, so it cannot stick, and a binding that uses Tab takes the key away from
  // it.
  if (code == KeyCode::Tab && !keys.binds_key(KeyCode::Tab) && !key.repeat) {
    fast_forward_key = pressed && session && !request;
  }

  const bool claimed = menu_ui && menu_ui->claims_input();
  // Auto-repeat skips the shortcuts, so holding F11 toggles once. Repeats still go on to the
  // game's input below.
  if (pressed && !key.repeat) {
    const auto shortcut = [&]() -> Shortcut {
      const bool titled = session.has_value();
      const bool menus_closed = !ui.paused && !ui.options_open && !ui.settings_open;
      const bool aim_key = !keys.binds_key(code) && titled && !request && !ui.paused;
      const bool fullscreen_chord = (modifiers & platform::sdl::MODIFIER_CONTROL) != 0 &&
                                    (modifiers & platform::sdl::MODIFIER_SUPER) != 0;
      switch (code) {
        case KeyCode::Escape:
          // Outside port mode an open options window does not stop Escape from switching the
          // pause. In the remaining cases Escape closes the windows and leaves the pause alone.
          if (!ui.settings_open && !(port_mode && ui.options_open)) {
            if (titled && !request) {
              ui.paused = !ui.paused;
              // Done on entering and on leaving the pause, so neither side inherits a captured
              // pointer or held buttons from the other.
              set_pointer_mode(POINTER_RELEASED);
              held_input.clear();
              return Shortcut::done;
            }
            return Shortcut::go_on;
          }
          ui.options_open = false;
          ui.settings_open = false;
          ui.key_rebind.reset();
          ui.pad_rebind.reset();
          return Shortcut::done;
        case KeyCode::F1:
          if (!request) {
            suspended = !suspended;
            if (suspended) {
              log::logger("velmor").info("paused");
            } else {
              log::logger("velmor").info("resumed");
            }
          }
          return Shortcut::go_on;
        default:
          break;
      }
      // Checked between the two switches: Escape and F1 come before this binding, while a binding
      // on a digit or F9 replaces that key's shortcut. If the conditions fail, as when paused, the
      // key's own shortcut below still applies.
      if (binding == keys.toggle_bottom) {
        if (!request && !consumed && !ui.options_open && !ui.paused && !claimed) {
          if (titled && session->is_port_title) session->aim.bottom_toggle_request = true;
          return Shortcut::go_on;
        }
      }
      switch (code) {
        case KeyCode::Digit1:
        case KeyCode::Digit2:
        case KeyCode::Digit3:
          if (aim_key) {
            // Only Digit1 sets the flag, which makes auto_capture_pointer refuse to capture on
            // later movement. Digit2 and Digit3 clear it.
            aim_off_by_key = code == KeyCode::Digit1;
            set_mouse_aim_mode(code == KeyCode::Digit1 ? 2 : code == KeyCode::Digit2 ? 0 : 1);
          }
          return Shortcut::go_on;
        case KeyCode::KeyF:
          if (fullscreen_chord) {
            toggle_fullscreen();
            return Shortcut::done;
          }
          return Shortcut::go_on;
        case KeyCode::KeyH:
          if (!keys.binds_key(code) && menus_closed && !consumed && !request && !claimed &&
              titled && session->is_port_title && session->aim.layout_kind == LAYOUT_FILE_SELECT) {
            auto& aim = session->aim;
            aim.alternate_layout = !aim.alternate_layout;
            if (presenter) {
              presenter->set_second_layout(aim.alternate_layout
                                               ? LAYOUT_CHAPTER_SELECT
                                               : static_cast<std::uint8_t>(aim.restore_layout));
            }
            return Shortcut::done;
          }
          return Shortcut::go_on;
        case KeyCode::Enter:
          if ((modifiers & platform::sdl::MODIFIER_ALT) != 0) {
            toggle_fullscreen();
            return Shortcut::done;
          }
          return Shortcut::go_on;
        case KeyCode::F5:
          if (titled && !request) save_state_slot();
          return Shortcut::go_on;
        case KeyCode::F8:
          if (titled && !request) load_state_slot();
          return Shortcut::go_on;
        case KeyCode::F9:
          if (!request) {
            settings.layout = next_layout(settings.layout);
            settings.save();
            apply_layout();
          }
          return Shortcut::go_on;
        case KeyCode::F10:
          // Swaps the two single-screen layouts. From another layout F10 changes and saves
          // nothing.
          if (!request && (settings.layout == LayoutSetting::TopOnly ||
                           settings.layout == LayoutSetting::BottomOnly)) {
            settings.layout = settings.layout == LayoutSetting::TopOnly ? LayoutSetting::BottomOnly
                                                                        : LayoutSetting::TopOnly;
            settings.save();
            apply_layout();
          }
          return Shortcut::go_on;
        case KeyCode::F11:
          // Needs no session and works during a keyboard request, unlike F5 to F10.
          toggle_fullscreen();
          return Shortcut::done;
        default:
          return Shortcut::go_on;
      }
    }();
    if (shortcut == Shortcut::done) return;
  }

  const bool to_game =
      session && !ui.paused && !ui.options_open && !consumed && !request && !claimed;
  if (session && session->is_port_title && !keys.binds_key(code)) {
    if (const auto bit = fixed_port_button(code)) {
      // The bit is cleared without asking to_game or captured, since either may have changed after
      // the press that set it.
      if (!pressed) {
        held_input.extra_bits &= ~*bit;
      } else if (!to_game) {
        return;
      } else if (!held_input.captured) {
        held_input.extra_bits |= *bit;
      }
    }
  }
  if (!to_game && pressed) return;

  const bool shift = code == KeyCode::ShiftLeft || code == KeyCode::ShiftRight;
  // Shift walks unless a binding claims it. Sprint counts as a claim only with sprint_not_classic
  // set: with Shift bound to sprint and that flag off, Shift still sets walk.
  if (held_input.buttons_for(binding) == 0 && !(binding == keys.free_camera) && shift &&
      !(binding == keys.center_camera) &&
      !(held_input.sprint_not_classic && binding == keys.sprint)) {
    held_input.walk = pressed;
  }
  held_input.press(binding, pressed);
}

}  // namespace velmor::app
