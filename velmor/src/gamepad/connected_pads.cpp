// The connected controllers for the options screens: names, stick previews, family.
#include <fmt/format.h>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/pad_pass.hpp"

namespace velmor::gamepad {

// Collects what the options screens show from a single read_pass(), so the names and the stick
// previews describe the same set of pads. Names go in as HID, XInput, then library pads, and the
// first of them decides the kind; the motion device's name is used only when no pad is listed.
ConnectedPads GamepadInput::connected_pads() {
  ConnectedPads out;
  if (hid_) out.motion_device_name = hid_->motion_device_name();
  const PadPass pass = read_pass();
  LongestStick left;
  LongestStick right;
  if (pass.hid) out.names.push_back(pass.hid->name);
  // Counts connected slots, not slot numbers: pads in slots 1 and 3 become "(XInput)" and "(XInput
  // #2)".
  int place = 0;
  for (const XInputSlot& slot : pass.slots) {
    if (!slot.connected) continue;
    ++place;
    out.names.push_back(place == 1 ? std::string("Xbox Controller (XInput)")
                                   : fmt::format("Xbox Controller (XInput #{})", place));
  }
  for (const LibraryPad& pad : pass.admitted) out.names.push_back(pad.info.name);
  for_each_left_stick(pass, [&](float x, float y) { left.consider(x, y); });
  for_each_right_stick(pass, [&](float x, float y) { right.consider(x, y); });
  out.left = left.stick;
  out.right = right.stick;
  if (!out.names.empty()) {
    out.kind = pad_style_from_name(out.names.front());
  } else if (out.motion_device_name) {
    out.kind = pad_style_from_name(*out.motion_device_name);
  }
  return out;
}

}  // namespace velmor::gamepad
