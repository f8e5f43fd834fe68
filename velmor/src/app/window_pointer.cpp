// The pointer for the game: cursor positions and raw motion that aim, the capture they start,
// the wheel and the mouse buttons through the key bindings or their fixed defaults, and the
// tilt of a right-button drag.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/platform/sdl/window.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"

namespace velmor::app {
namespace {

using settings::Binding;
using settings::BindingKind;
using Motion = std::array<float, 2>;

// Cursor steps longer than this are jumps (a warp, the pointer coming back), not aiming.
constexpr float MAX_CURSOR_STEP = 400.0F;
// Raw motion younger than this is the aim; cursor positions stand in only once it stops.
constexpr std::chrono::milliseconds RAW_MOTION_QUIET{60};
// Radians of tilt per logical pixel of drag, and the quarter turn where it stops.
constexpr float TILT_PER_PIXEL = 0.01F;
constexpr float TILT_LIMIT = 1.5707964F;
// Kept in mouse_bits, and used only when no port title is running.
constexpr std::uint32_t MIDDLE_BUTTON_BIT = 0x80;

// On these layouts a free pointer's wheel steps left and right, where other port layouts step up
// and down.
bool is_side_screen(std::uint8_t layout_kind) {
  using gpu::LayoutKind;
  return layout_kind == static_cast<std::uint8_t>(LayoutKind::Split) ||
         layout_kind == static_cast<std::uint8_t>(LayoutKind::Deck) ||
         layout_kind == static_cast<std::uint8_t>(LayoutKind::ModeSelect);
}

}  // namespace

bool App::menu_windows_closed() const {
  return !ui.paused && !ui.options_open && !ui.settings_open;
}

// True implies a session, so callers may use it without another check. A captured pointer belongs
// to the game even if the menus consumed the event.
bool App::game_owns_pointer(bool consumed) const {
  return session && menu_windows_closed() && !keyboard_request() &&
         (held_input.captured || !pointer_for_menus(consumed));
}

// Called on every movement that may aim, so an already captured pointer leaves first. Digit1's
// aim_off_by_key holds until another aim key clears it.
void App::auto_capture_pointer() {
  if (held_input.captured || aim_off_by_key || !window_focused || suspended) return;
  if (!session || !session->is_port_title || held_input.game_aim == input::GAME_AIM_NONE) return;
  set_pointer_mode(held_input.game_aim);
}

// Flying has its own inversion and speed, and each other mode uses the land settings. With
// inversion on and speed 0.5, a step of 10 adds -5.
void App::add_aim_motion(std::uint8_t mode, float dx, float dy) {
  const bool flying = mode == static_cast<std::uint8_t>(input::PointerMode::Flying);
  const bool invert_x = flying ? settings.invert_air_aim_x : settings.invert_land_aim_x;
  const bool invert_y = flying ? settings.invert_air_aim_y : settings.invert_land_aim_y;
  const float speed = flying ? settings.air_aim_speed : settings.land_aim_speed;
  held_input.add_motion((invert_x ? -dx : dx) * speed, (invert_y ? -dy : dy) * speed);
}

// The first position has no earlier one to measure from, so it is only recorded. Later ones aim
// when raw motion has been quiet and the step is plausible.
void App::handle_cursor(double x, double y, bool consumed) {
  const Motion now_at{static_cast<float>(x), static_cast<float>(y)};
  const bool known_before = cursor_known;
  // Taken before cursor is overwritten, or the step would come out as zero.
  const Motion d{now_at[0] - cursor[0], now_at[1] - cursor[1]};
  const bool for_game = known_before && !consumed && now_at != cursor;
  cursor = now_at;
  cursor_inside = true;
  cursor_known = true;

  // A clock that went backwards counts as no time at all.
  const bool raw_quiet =
      !last_raw_motion || std::max(platform.clock->now() - *last_raw_motion,
                                   std::chrono::steady_clock::duration::zero()) >= RAW_MOTION_QUIET;
  // The length is measured diagonally: a step of 300, 200 is about 361 and passes, while 300, 300
  // is about 424 and is dropped.
  const bool usable = known_before && raw_quiet && (d[0] != 0 || d[1] != 0) &&
                      std::hypot(d[0], d[1]) <= MAX_CURSOR_STEP;
  // The first usable step after raw motion stops switches the aim over to cursor positions.
  // handle_raw_motion switches it back.
  if (usable && !cursor_deltas) {
    cursor_deltas = true;
    // The grab follows: positions need a cursor that moves.
    if (held_input.captured) set_pointer_mode(static_cast<std::uint8_t>(held_input.pointer_mode));
  }

  const bool menus_want = menu_ui && menu_ui->wants_pointer();
  if (for_game && session && menu_windows_closed() && !keyboard_request() && !menus_want) {
    // Comes before the captured check, so the movement that starts the capture already aims.
    auto_capture_pointer();
    if (held_input.captured && usable) {
      add_aim_motion(static_cast<std::uint8_t>(held_input.pointer_mode), d[0], d[1]);
    }
  }
  // Runs for consumed positions too, so a touch or tilt in progress keeps following the cursor.
  pointer_to_touch();
  tilt_from_drag();
}

void App::handle_raw_motion(double dx, double dy) {
  // A report of zero motion must not restart the quiet period, or it would keep cursor positions
  // from aiming.
  if (dx != 0 || dy != 0) {
    last_raw_motion = platform.clock->now();
    // Real raw motion is back: positions stop aiming, and a captured pointer has its mode set
    // again so the grab matches.
    if (std::exchange(cursor_deltas, false) && held_input.captured) {
      set_pointer_mode(static_cast<std::uint8_t>(held_input.pointer_mode));
    }
    // Raw motion carries no position, so the cursor has to be known inside, or the window
    // fullscreen, before it may capture.
    if ((cursor_inside || fullscreen_active != 0) && session && menu_windows_closed() &&
        !keyboard_request()) {
      auto_capture_pointer();
    }
  }
  // While the pointer is free the motion is still added, with the land settings.
  const std::uint8_t mode = held_input.captured
                                ? static_cast<std::uint8_t>(held_input.pointer_mode)
                                : static_cast<std::uint8_t>(input::PointerMode::OnFoot);
  add_aim_motion(mode, static_cast<float>(dx), static_cast<float>(dy));
}

void App::tilt_from_drag() {
  // Cleared first, so the end of a drag or a missing window leaves no tilt.
  held_input.tilt = {};
  const auto* shown = window();
  if (!held_input.tilt_drag || shown == nullptr) return;
  const auto scale = static_cast<float>(shown->scale_factor());
  // Dividing by the scale makes the same drag tilt equally on each display: 100 pixels at scale 2
  // count as 50.
  const Motion d{(cursor[0] - held_input.tilt_anchor[0]) / scale,
                 (cursor[1] - held_input.tilt_anchor[1]) / scale};
  const float g = std::hypot(d[0], d[1]);
  if (g > 0) {
    // A logical drag of 30, 40 is 50 long, giving 0.5 radians split as 0.3 and 0.4. Past about 157
    // pixels the limit holds the angle and only the direction changes.
    const float angle = std::min(TILT_PER_PIXEL * g, TILT_LIMIT);
    held_input.tilt = {d[0] / g * angle, d[1] / g * angle};
  }
}

void App::handle_wheel(const platform::sdl::MouseWheel& wheel, bool consumed) {
  if (wheel.y == 0) return;
  const bool up = wheel.y > 0;
  const Binding binding = Binding::of(up ? BindingKind::MouseWheelUp : BindingKind::MouseWheelDown);
  // Comes before the ownership check, because an open settings window keeps the pointer from the
  // game.
  if (ui.key_rebind) {
    settings.keys.set_binding(*std::exchange(ui.key_rebind, std::nullopt), binding);
    apply_settings();
    return;
  }
  if (!game_owns_pointer(consumed)) return;

  const bool port = session->is_port_title;
  // A bound wheel direction replaces the fixed buttons below.
  if (settings.keys.binds_mouse(static_cast<std::uint16_t>(binding.kind()), 0)) {
    if (port && binding == settings.keys.toggle_bottom) session->aim.bottom_toggle_request = true;
    held_input.wheel_step(binding);
    return;
  }
  std::uint32_t bit = 0;
  if (held_input.captured || (port && is_side_screen(session->aim.layout_kind))) {
    bit = up ? input::BUTTON_LEFT : input::BUTTON_RIGHT;
  } else if (port) {
    bit = up ? input::BUTTON_UP : input::BUTTON_DOWN;
  } else {
    return;
  }
  // A wheel step has no release, so the button is held for a fixed number of frames. A new step
  // replaces the pulse still running.
  held_input.pulse_active = true;
  held_input.pulse_buttons = bit;
  held_input.pulse_frames = input::WHEEL_FRAMES;
}

void App::handle_mouse_button(const platform::sdl::MouseInput& input, bool consumed) {
  using platform::sdl::MouseButton;
  const auto kind = static_cast<std::uint16_t>(input.button);
  const std::uint16_t extra = input.button == MouseButton::other ? input.number : 0;
  const Binding binding = Binding::mouse(kind, extra);
  const bool pressed = input.pressed;

  // The left button is left out: its press goes on below and the rebinding stays pending.
  if (pressed && input.button != MouseButton::left && ui.key_rebind) {
    settings.keys.set_binding(*std::exchange(ui.key_rebind, std::nullopt), binding);
    apply_settings();
    return;
  }
  // Must come before owned and captured are read, so a press that recaptures the pointer is
  // handled as a captured one.
  if (pressed && !pointer_for_menus(consumed)) maybe_recapture_pointer();

  const bool owned = game_owns_pointer(consumed);
  const bool port = session && session->is_port_title;
  const settings::Keys& keys = settings.keys;
  const bool main_bound = keys.binds_main(binding);
  // The camera bindings count only in a port title. Elsewhere such a button keeps its fixed
  // default.
  const bool bound =
      main_bound || (port && (binding == keys.free_camera || binding == keys.center_camera));
  const bool captured = held_input.captured;

  // A touch ends with its release, also when the pointer was captured since the press (the
  // release then lets go of the binding below as well).
  if (input.button == MouseButton::left && !pressed && cursor_touch_on) {
    cursor_touch_on = false;
    pointer_to_touch();
  }
  // While free the left button touches the bottom screen in place of its binding.
  if (input.button == MouseButton::left && !captured) {
    if (pressed) {
      cursor_touch_on = !pointer_for_menus(consumed);
    } else {
      cursor_touch_on = false;
      // The binding may have been pressed while the pointer was captured, so a free release lets
      // go of it as well.
      if (bound) held_input.press_if_bound(kind, extra, false);
    }
    pointer_to_touch();
    return;
  }

  const auto hold_b = [this](bool on) {
    if (on) {
      held_input.extra_bits |= input::BUTTON_B;
    } else {
      held_input.extra_bits &= ~input::BUTTON_B;
    }
  };
  if (bound) {
    // A free right button bound only to a camera key holds B instead. Its release drops both,
    // since the camera binding may date from a captured press.
    if (input.button == MouseButton::right && port && !captured && !main_bound) {
      if (pressed) {
        if (owned) hold_b(true);
      } else {
        held_input.press_if_bound(kind, extra, false);
        hold_b(false);
      }
      return;
    }
    if (!pressed) {
      // Releases skip the ownership check, so a menu opened during the press cannot leave the
      // binding held.
      held_input.press_if_bound(kind, extra, false);
    } else if (owned) {
      if (port && binding == keys.toggle_bottom) session->aim.bottom_toggle_request = true;
      held_input.press_if_bound(kind, extra, true);
    }
    return;
  }

  switch (input.button) {
    case MouseButton::left:  // captured: the free case touched above
      held_input.fire = pressed;
      break;
    case MouseButton::right:
      if (port) {
        if (!captured && (!pressed || owned)) hold_b(pressed);
      } else if (captured) {
        held_input.stylus_button(pressed);
      } else {
        // The anchor is the cursor at the press, so a drag starts level. The release clears the
        // flag, and tilt_from_drag then resets the tilt.
        held_input.tilt_drag = pressed && !pointer_for_menus(consumed);
        if (held_input.tilt_drag) held_input.tilt_anchor = cursor;
        tilt_from_drag();
      }
      break;
    case MouseButton::middle:
      if (!port) {
        // A press with a free pointer clears the bit, just as a release does.
        if (pressed && captured) {
          held_input.mouse_bits |= MIDDLE_BUTTON_BIT;
        } else {
          held_input.mouse_bits &= ~MIDDLE_BUTTON_BIT;
        }
      }
      break;
    case MouseButton::back:
      // A press needs a free pointer that the game owns. A release lets go of B even if the
      // pointer was captured in between.
      if (port && (!pressed || (!captured && owned))) hold_b(pressed);
      break;
    case MouseButton::forward:
    case MouseButton::other:
      break;
  }
}

}  // namespace velmor::app
