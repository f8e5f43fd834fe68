// The pads of one reading pass, in the order every reader takes them: the HID snapshot, the
// XInput slots that count, the admitted library pads in the library's order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/sdl_pads.hpp"

namespace velmor::gamepad {

struct PadPass {
  std::optional<HidPadSnapshot> hid;
  std::array<XInputSlot, 4> slots{};
  bool xinput_has_pad = false;
  std::vector<LibraryPad> admitted;
};

// Keeps the longest stick: each axis clamped to -1..1, replaced only by a strictly longer one.
struct LongestStick {
  float best = 0;
  Stick stick{};

  void consider(float x, float y) {
    const float cx = std::clamp(x, -1.0F, 1.0F);
    const float cy = std::clamp(y, -1.0F, 1.0F);
    const float length = std::hypot(cx, cy);
    if (length > best) {
      best = length;
      stick = {cx, cy};
    }
  }
};

// Calls `left(x, y)` for every left stick of the pass, in order.
template <class Visit>
void for_each_left_stick(const PadPass& pass, Visit&& visit) {
  if (pass.hid) visit(pass.hid->left_x, pass.hid->left_y);
  for (const XInputSlot& slot : pass.slots) {
    if (slot.connected) visit(slot.left_x, slot.left_y);
  }
  for (const LibraryPad& pad : pass.admitted) visit(pad.left_x, pad.left_y);
}

template <class Visit>
void for_each_right_stick(const PadPass& pass, Visit&& visit) {
  if (pass.hid) visit(pass.hid->right_x, pass.hid->right_y);
  for (const XInputSlot& slot : pass.slots) {
    if (slot.connected) visit(slot.right_x, slot.right_y);
  }
  for (const LibraryPad& pad : pass.admitted) visit(pad.right_x, pad.right_y);
}

// Calls `visit(mask)` for the HID snapshot and every connected XInput slot.
template <class Visit>
void for_each_mask(const PadPass& pass, Visit&& visit) {
  if (pass.hid) visit(pass.hid->buttons);
  for (const XInputSlot& slot : pass.slots) {
    if (slot.connected) visit(slot.buttons);
  }
}

}  // namespace velmor::gamepad
