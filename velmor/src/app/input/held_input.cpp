// The held input's bindings, presses, wheel notches, motion routing and clearing.
#include "velmor/src/app/input/held_input.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::app::input {
namespace {

using settings::Binding;

// Turns presses, wheel notches and pointer motion into the state the frame step reads. A binding
// may sit in several slots, so press and wheel_step test every slot and act on each match; the
// table here maps the button slots to console bits. add_motion sends pointer motion either to the
// virtual stylus or to pan_delta for the hooks, depending on the pointer mode, the game's aim and
// the stylus button. clear drops what is held but leaves the pointer's capture alone.
struct SlotBit {
  std::size_t slot;
  std::uint32_t bit;
};

// The button slots; the directions, bottom-screen, sprint and camera slots give no bits.
constexpr std::array<SlotBit, 14> BUTTON_SLOTS = {{
    {0, BUTTON_A},
    {1, BUTTON_B},
    {2, BUTTON_X},
    {3, BUTTON_Y},
    {4, BUTTON_L},
    {5, BUTTON_R},
    {6, BUTTON_START},
    {7, BUTTON_SELECT},
    {8, BUTTON_UP},
    {9, BUTTON_DOWN},
    {10, BUTTON_LEFT},
    {11, BUTTON_RIGHT},
    {16, BUTTON_ZL},
    {17, BUTTON_ZR},
}};

// The stylus drags at most this far from the centre before it lifts in the look modes.
constexpr float STYLUS_CENTRE_X = 160;
// Around the centre of 160 this lets x run from 20 to 300.
constexpr float STYLUS_REACH = 140;

}  // namespace

std::uint32_t HeldInput::buttons_for(Binding binding) const {
  // Empty slots hold the unbound value themselves, so without this test an unbound binding would
  // match them and press their buttons.
  if (binding.is_unbound()) return 0;
  std::uint32_t mask = 0;
  for (const auto& [slot, bit] : BUTTON_SLOTS) {
    if (keys.slot(slot) == binding) mask |= bit;
  }
  return mask;
}

void HeldInput::press(Binding binding, bool pressed) {
  if (binding.is_unbound()) return;
  // Notes whether another slot already used this input, which keeps the camera slots below from
  // acting on it as well.
  bool reached = false;
  if (binding == keys.slot(SLOT_SPRINT)) {
    sprint_held = pressed;
    reached = true;
  }
  if (const std::uint32_t mask = buttons_for(binding); mask != 0) {
    // Each bit belongs to one slot, and so to one binding, so a release can clear the whole mask
    // without letting go of another key's button.
    held_buttons = pressed ? (held_buttons | mask) : (held_buttons & ~mask);
    reached = true;
  }
  // Circle pad and C-stick each take four slots in a row, 12 to 15 and 18 to 21, in the order up,
  // down, left, right.
  for (std::size_t i = 0; i < 4; ++i) {
    if (keys.slot(SLOT_CIRCLE_UP + i) == binding) {
      circle_dirs[i] = pressed;
      reached = true;
    }
    if (keys.slot(SLOT_C_UP + i) == binding) {
      cstick_dirs[i] = pressed;
      reached = true;
    }
  }
  // The camera slots act on a press only for an input that holds nothing else; their releases
  // always let go.
  if (binding == keys.slot(SLOT_FREE_CAMERA)) {
    if (!pressed) {
      free_cam_held = false;
    } else if (!reached) {
      free_cam_held = captured;
    }
  }
  if (binding == keys.slot(SLOT_CENTER_CAMERA)) {
    if (!pressed) {
      center_held = false;
    } else if (!reached) {
      // The edge must be set before center_held changes: a repeated press finds it already true
      // and adds no second edge.
      if (captured && !center_held) center_edge = true;
      center_held = captured;
    }
  }
}

void HeldInput::press_if_bound(std::uint16_t kind, std::uint16_t extra, bool pressed) {
  if (keys.binds_mouse(kind, extra)) press(Binding::mouse(kind, extra), pressed);
}

void HeldInput::wheel_step(Binding binding) {
  if (!keys.binds(binding)) return;
  bool reached = false;
  if (binding == keys.slot(SLOT_SPRINT)) {
    // A wheel sends no release, so a frame count ends the hold instead. Another notch starts the
    // count again.
    sprint_pulse = WHEEL_FRAMES;
    reached = true;
  }
  if (const std::uint32_t mask = buttons_for(binding); mask != 0) {
    pulse_active = true;
    // Replaces the earlier pulse rather than adding to it: a notch for B right after one for A
    // leaves only B pressed.
    pulse_buttons = mask;
    pulse_frames = WHEEL_FRAMES;
    reached = true;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (keys.slot(SLOT_CIRCLE_UP + i) == binding) {
      wheel_dirs[i] = WHEEL_FRAMES;
      reached = true;
    }
    if (keys.slot(SLOT_C_UP + i) == binding) {
      // The C-stick uses the upper half of the array, so C-left (i = 2) is entry 6.
      wheel_dirs[4 + i] = WHEEL_FRAMES;
      reached = true;
    }
  }
  // A notch is a press and its release at once.
  if (!reached && binding == keys.slot(SLOT_CENTER_CAMERA)) {
    if (captured && !center_held) center_edge = true;
    center_held = false;
  }
}

void HeldInput::add_motion(float dx, float dy) {
  // In Flying mode a report of 0 sends the motion to the hooks, while 1 or no report (2) sends it
  // to the stylus. In the other mode the stylus button alone decides.
  const bool to_stylus = pointer_mode == PointerMode::Flying
                             ? (game_aim == GAME_AIM_NONE || game_aim % 2 == 1)
                             : stylus_down;
  if (!to_stylus) {
    if (captured) {
      pan_delta[0] += dx;
      pan_delta[1] += dy;
    }
    return;
  }
  // While the stylus is lifting or lifted, motion collects here instead of moving it.
  if (stylus_state != STYLUS_DRAGGING) {
    look_delta[0] += dx;
    look_delta[1] += dy;
    return;
  }
  if (!captured) return;
  stylus_y = std::clamp(stylus_y + dy, 0.0F, 239.0F);
  const float x = stylus_x + dx;
  // The limit itself still drags: x = 300 is 140 from the centre, while 301 is held at 300 and
  // starts the lift. Flying mode never lifts and is clamped to the screen instead.
  if (pointer_mode != PointerMode::Flying && std::abs(x - STYLUS_CENTRE_X) > STYLUS_REACH) {
    // Held at the edge, then lifted and brought back to the centre by the frame step.
    stylus_x =
        x > STYLUS_CENTRE_X ? STYLUS_CENTRE_X + STYLUS_REACH : STYLUS_CENTRE_X - STYLUS_REACH;
    stylus_state = STYLUS_TOUCHING;
    stylus_wait = 2;
  } else {
    stylus_x = std::clamp(x, 0.0F, 319.0F);
  }
}

void HeldInput::stylus_button(bool pressed) {
  // Ignoring an unchanged state matters, as a repeated press would otherwise move the stylus back
  // to the centre in the middle of a drag.
  if (!captured || pointer_mode != PointerMode::OnFoot || pressed == stylus_down) return;
  stylus_down = pressed;
  if (pressed) {
    // A press before the lift has happened simply resumes the drag.
    if (stylus_state == STYLUS_TOUCHING) {
      stylus_state = STYLUS_DRAGGING;
    } else if (stylus_state == STYLUS_DRAGGING) {
      stylus_x = STYLUS_CENTRE_X;
    }
  } else if (stylus_state == STYLUS_DRAGGING) {
    stylus_state = STYLUS_TOUCHING;
    stylus_wait = 2;
  } else {
    // The button was let go before the stylus came back, so the motion collected for its return is
    // dropped.
    look_delta = {};
  }
}

void HeldInput::clear() {
  cursor_touch.pressed = 0;
  sprint_pulse = 0;
  circle_dirs = {};
  cstick_dirs = {};
  held_buttons = 0;
  tilt = {};
  stylus_down = false;
  fire = false;
  walk = false;
  sprint_held = false;
  // Goes together with held_buttons: with the previous state cleared too, R pressed after this
  // counts as a new press.
  r_prev = false;
  r_edge = false;
  center_held = false;
  center_edge = false;
  y_prev = false;
  y_edge = false;
  free_cam_held = false;
  wheel_dirs = {};
  mouse_bits = 0;
  extra_bits = 0;
  pulse_active = false;
  pulse_buttons = 0;
  pulse_frames = 0;
  // Until the game reports its aim again, motion in Flying mode goes to the stylus.
  game_aim = GAME_AIM_NONE;
  game_aim_age = 0;
}

}  // namespace velmor::app::input
