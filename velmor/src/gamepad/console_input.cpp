// Pads into the console input: bound buttons ORed in, the strongest sticks put in.
#include "velmor-core/src/input/console_input.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"
#include "velmor/src/gamepad/pad_pass.hpp"

namespace velmor::gamepad {
namespace {

namespace ci = core::input;

// The console bit of each of the first 14 binding slots (a to zr).
constexpr std::array<std::uint32_t, 14> SLOT_CONSOLE_BITS = {
    ci::BUTTON_A,    ci::BUTTON_B,     ci::BUTTON_X,      ci::BUTTON_Y,  ci::BUTTON_L,
    ci::BUTTON_R,    ci::BUTTON_START, ci::BUTTON_SELECT, ci::BUTTON_UP, ci::BUTTON_DOWN,
    ci::BUTTON_LEFT, ci::BUTTON_RIGHT, ci::BUTTON_ZL,     ci::BUTTON_ZR,
};

// Pad sticks count only past this, whatever the deadzone.
constexpr float STICK_FLOOR = 0.05F;
// A library pad's d-pad axes move the console d-pad past this.
constexpr float DPAD_AXIS_THRESHOLD = 0.5F;

}  // namespace

// Merges the pads into input in place and also returns the result. Buttons are only ever added, so
// keyboard presses stay; each stick is replaced as a whole by the longest candidate, never mixed
// axis by axis.
core::input::ConsoleInput GamepadInput::to_console_input(core::input::ConsoleInput& input,
                                                         bool reserve_back, bool reserve_sprint) {
  const PadPass pass = read_pass();
  const float floor = std::max(deadzone_, STICK_FLOOR);
  // The incoming stick is the one to beat, and a pad must be strictly longer. With the keyboard at
  // (1, 0), a pad at (0, 1) ties and loses. With the keyboard at rest and a deadzone of 0.03, the
  // bar is 0.05: 0.04 is ignored and 0.06 wins.
  LongestStick left{std::max(std::hypot(input.circle_x, input.circle_y), floor),
                    {input.circle_x, input.circle_y}};
  LongestStick right{std::max(std::hypot(input.cstick_x, input.cstick_y), floor),
                     {input.cstick_x, input.cstick_y}};

  // Tells whether a code may act at all: not when unbound, reserved by the caller, or still held
  // since the held list was taken.
  const auto row_counts = [&](std::uint16_t code) {
    if (code == 0) return false;
    if (code == 11 && reserve_back) return false;
    if (reserve_sprint && bindings_.sprint != 0 && code == bindings_.sprint) return false;
    return !is_held_listed(code);
  };
  // Goes by slot and not by code, so one button bound to two slots sets both console bits.
  const auto add_rows = [&](auto&& held) {
    for (std::size_t row = 0; row < SLOT_CONSOLE_BITS.size(); ++row) {
      const std::uint16_t code = bindings_.slot(row);
      if (row_counts(code) && held(code)) input.buttons |= SLOT_CONSOLE_BITS[row];
    }
  };

  for_each_mask(pass, [&](std::uint32_t mask) {
    add_rows([&](std::uint16_t code) { return (mask & pad_button_bit(code)) != 0; });
  });
  for (const LibraryPad& pad : pass.admitted) {
    add_rows([&](std::uint16_t code) {
      // event_mask_ is shared by all library pads. Reading it inside this loop makes it count only
      // while at least one of them is admitted.
      return pad.is_down(code) || (event_mask_ & pad_button_bit(code)) != 0;
    });
    // The axes set the console d-pad directly, past the bindings and row_counts(), so the held
    // list has to be asked here with the d-pad's own codes.
    if (pad.dpad_x > DPAD_AXIS_THRESHOLD && !is_held_listed(19)) input.buttons |= ci::BUTTON_RIGHT;
    if (pad.dpad_x < -DPAD_AXIS_THRESHOLD && !is_held_listed(18)) input.buttons |= ci::BUTTON_LEFT;
    if (pad.dpad_y > DPAD_AXIS_THRESHOLD && !is_held_listed(16)) input.buttons |= ci::BUTTON_UP;
    if (pad.dpad_y < -DPAD_AXIS_THRESHOLD && !is_held_listed(17)) input.buttons |= ci::BUTTON_DOWN;
  }

  for_each_left_stick(pass, [&](float x, float y) { left.consider(x, y); });
  for_each_right_stick(pass, [&](float x, float y) { right.consider(x, y); });
  input.circle_x = left.stick.x;
  input.circle_y = left.stick.y;
  input.cstick_x = right.stick.x;
  input.cstick_y = right.stick.y;
  return input;
}

}  // namespace velmor::gamepad
