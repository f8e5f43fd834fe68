// The XInput back-end: four user indexes read through an XInputGetState-like entry point,
// probed in full at most every 500 ms.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velmor::gamepad {

// XINPUT_GAMEPAD's fields.
struct XInputGamepad {
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t thumb_lx = 0;
  std::int16_t thumb_ly = 0;
  std::int16_t thumb_rx = 0;
  std::int16_t thumb_ry = 0;
};

// XINPUT_STATE.
struct XInputState {
  std::uint32_t packet_number = 0;
  XInputGamepad gamepad;
};

// The state-reading entry point: XInputGetState's arguments, 0 on success.
class XInputSource {
 public:
  virtual ~XInputSource() = default;
  [[nodiscard]] virtual std::uint32_t get_state(std::uint32_t user_index, XInputState& state) = 0;
};

// The system's entry point. Linux has no XInput: always none, and the slots stay empty. (A
// Windows back-end would load xinput1_4, xinput1_3, then xinput9_1_0 from the system folder
// only, never by bare name, taking ordinal 100 before "XInputGetState".)
[[nodiscard]] std::unique_ptr<XInputSource> load_xinput();

struct XInputSlot {
  bool connected = false;
  float left_x = 0;  // -1..1, positive up for y
  float left_y = 0;
  float right_x = 0;
  float right_y = 0;
  std::uint32_t buttons = 0;  // pad button mask
};

struct XInputSticks {
  float left_x = 0;
  float left_y = 0;
  float right_x = 0;
  float right_y = 0;
  std::uint32_t buttons = 0;
};

[[nodiscard]] XInputSticks xinput_to_slot(const XInputGamepad& gamepad);

using PadClock = std::function<std::chrono::steady_clock::time_point()>;

struct XInputPads {
  static constexpr std::chrono::milliseconds PROBE_INTERVAL{500};

  std::array<XInputSlot, 4> slots{};
  std::optional<std::chrono::steady_clock::time_point> last_probe;
  std::unique_ptr<XInputSource> source;  // none: no XInput pads
  PadClock clock = [] { return std::chrono::steady_clock::now(); };

  // A full probe when forced, before the first one or 500 ms after the last; otherwise the
  // connected slots are read again.
  void refresh(bool force);
  // Reads the connected slots again, without a probe.
  void reread_connected();

 private:
  void read_slot(std::uint32_t index);
};

}  // namespace velmor::gamepad
