// Menu directions from every pad: d-pads, the buttons bound to the console d-pad, left sticks.
#include <cmath>
#include <cstdint>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"
#include "velmor/src/gamepad/pad_pass.hpp"

namespace velmor::gamepad {
namespace {

// A stick direction counts from here on its larger component.
constexpr float MENU_STICK_THRESHOLD = 0.55F;
constexpr float MENU_DPAD_THRESHOLD = 0.5F;

// Used twice: first for what is held, where opposites may both be set, then for the result, where
// they can't be.
struct Directions {
  bool up = false;
  bool down = false;
  bool left = false;
  bool right = false;
};

// A binding to a code without a mask bit, such as 0, gives an empty bit and never matches.
bool mask_holds(std::uint32_t mask, std::uint16_t dpad_code, std::uint16_t binding) {
  return (mask & pad_button_bit(dpad_code)) != 0 || (mask & pad_button_bit(binding)) != 0;
}

}  // namespace

// Buttons of the pads are merged first, opposites are cancelled, and then the longest left stick
// may take over one axis. Pads add up: up on one and left on another give a diagonal.
std::uint32_t GamepadInput::menu_navigation() {
  const PadPass pass = read_pass();
  Directions held;
  for_each_mask(pass, [&](std::uint32_t mask) {
    held.up = held.up || mask_holds(mask, 16, bindings_.up);
    held.down = held.down || mask_holds(mask, 17, bindings_.down);
    held.left = held.left || mask_holds(mask, 18, bindings_.left);
    held.right = held.right || mask_holds(mask, 19, bindings_.right);
  });
  // Library pads carry no mask, so they are asked code by code. Their d-pad may also arrive as an
  // axis pair, with positive y up.
  for (const LibraryPad& pad : pass.admitted) {
    held.up = held.up || pad.is_pressed(16) || pad.is_down(bindings_.up) ||
              pad.dpad_y > MENU_DPAD_THRESHOLD;
    held.down = held.down || pad.is_pressed(17) || pad.is_down(bindings_.down) ||
                pad.dpad_y < -MENU_DPAD_THRESHOLD;
    held.left = held.left || pad.is_pressed(18) || pad.is_down(bindings_.left) ||
                pad.dpad_x < -MENU_DPAD_THRESHOLD;
    held.right = held.right || pad.is_pressed(19) || pad.is_down(bindings_.right) ||
                 pad.dpad_x > MENU_DPAD_THRESHOLD;
  }

  LongestStick longest;
  for_each_left_stick(pass, [&](float x, float y) { longest.consider(x, y); });
  const float x = longest.stick.x;
  const float y = longest.stick.y;

  // Opposite directions held together cancel.
  Directions out;
  out.up = held.up && !held.down;
  out.down = held.down && !held.up;
  out.left = held.left && !held.right;
  out.right = held.right && !held.left;
  // The larger component decides, not the length: (0.5, 0.5) is about 0.71 long but stays below
  // 0.55 on both axes and is ignored.
  if (std::max(std::fabs(x), std::fabs(y)) >= MENU_STICK_THRESHOLD) {
    // A tie goes to the vertical axis, so (0.6, -0.6) means down. Only the chosen axis is
    // overwritten; the other keeps its buttons.
    if (std::fabs(x) > std::fabs(y)) {
      // A held button the other way cancels the stick as well.
      out.left = x <= 0 && !held.right;
      out.right = x > 0 && !held.left;
    } else {
      // Tests `held`, not `out`, so a button against the stick leaves this axis empty.
      out.up = y > 0 && !held.down;
      out.down = y <= 0 && !held.up;
    }
  }
  // Left with down packs to 0x00010100.
  return (out.up ? MENU_UP : 0) | (out.down ? MENU_DOWN : 0) | (out.left ? MENU_LEFT : 0) |
         (out.right ? MENU_RIGHT : 0);
}

}  // namespace velmor::gamepad
