// XInput slots: probing, reading and converting XINPUT_GAMEPAD.
#include "velmor/src/gamepad/xinput.hpp"

#include <algorithm>
#include <utility>

namespace velmor::gamepad {
namespace {

float xinput_axis(std::int16_t v) {
  const float value =
      v >= 0 ? static_cast<float>(v) / 32767.0F : std::max(-1.0F, static_cast<float>(v) / 32768.0F);
  return std::min(1.0F, value);
}

// wButtons bits and the mask bits they set.
constexpr std::array<std::pair<std::uint16_t, std::uint32_t>, 15> XINPUT_BUTTON_BITS = {{
    {0x1000, 0},   // A
    {0x2000, 1},   // B
    {0x8000, 2},   // Y
    {0x4000, 3},   // X
    {0x0100, 4},   // left shoulder
    {0x0200, 5},   // right shoulder
    {0x0020, 8},   // back
    {0x0010, 9},   // start
    {0x0400, 10},  // guide (ordinal 100 only)
    {0x0040, 11},  // left thumb
    {0x0080, 12},  // right thumb
    {0x0001, 13},  // d-pad up
    {0x0002, 14},  // d-pad down
    {0x0004, 15},  // d-pad left
    {0x0008, 16},  // d-pad right
}};

// A trigger byte from here on (of 255) counts as pressed.
constexpr std::uint8_t XINPUT_TRIGGER_THRESHOLD = 102;

}  // namespace

std::unique_ptr<XInputSource> load_xinput() {
  return nullptr;
}

XInputSticks xinput_to_slot(const XInputGamepad& gamepad) {
  XInputSticks out;
  out.left_x = xinput_axis(gamepad.thumb_lx);
  out.left_y = xinput_axis(gamepad.thumb_ly);
  out.right_x = xinput_axis(gamepad.thumb_rx);
  out.right_y = xinput_axis(gamepad.thumb_ry);
  for (const auto& [flag, bit] : XINPUT_BUTTON_BITS) {
    if ((gamepad.buttons & flag) != 0) out.buttons |= 1U << bit;
  }
  if (gamepad.left_trigger >= XINPUT_TRIGGER_THRESHOLD) out.buttons |= 1U << 6;
  if (gamepad.right_trigger >= XINPUT_TRIGGER_THRESHOLD) out.buttons |= 1U << 7;
  return out;
}

void XInputPads::read_slot(std::uint32_t index) {
  XInputState state;
  XInputSlot& slot = slots[index];
  if (source->get_state(index, state) != 0) {
    slot.connected = false;
    return;
  }
  const XInputSticks read = xinput_to_slot(state.gamepad);
  slot = XInputSlot{.connected = true,
                    .left_x = read.left_x,
                    .left_y = read.left_y,
                    .right_x = read.right_x,
                    .right_y = read.right_y,
                    .buttons = read.buttons};
}

void XInputPads::refresh(bool force) {
  const auto now = clock();
  bool probe = force || !last_probe;
  if (!probe) {
    // A clock that went back measures nothing: zero elapsed.
    const auto elapsed = now > *last_probe ? now - *last_probe : std::chrono::nanoseconds(0);
    probe = elapsed >= PROBE_INTERVAL;
  }
  if (!probe) {
    reread_connected();
    return;
  }
  last_probe = now;
  if (!source) return;
  for (std::uint32_t i = 0; i < slots.size(); ++i) read_slot(i);
}

void XInputPads::reread_connected() {
  if (!source) return;
  for (std::uint32_t i = 0; i < slots.size(); ++i) {
    if (slots[i].connected) read_slot(i);
  }
}

}  // namespace velmor::gamepad
