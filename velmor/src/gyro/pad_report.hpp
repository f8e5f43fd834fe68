// Buttons, sticks and IR dots in the input reports of the motion controllers, in the bit
// layout of the gamepad input's HID pad.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "velmor-base/src/bytes.hpp"
#include "velmor/src/gyro/motion_device.hpp"

namespace velmor::gyro {

// Sticks -1..1 with right and up positive; buttons in the pad button mask.
struct PadState {
  float left_x = 0;
  float left_y = 0;
  std::uint32_t buttons = 0;
  float right_x = 0;
  float right_y = 0;

  friend bool operator==(const PadState&, const PadState&) = default;
};

// The Sony pad fields: LX, LY, RX, RY, B0, B1, B2, L2, R2.
struct SonyPadBytes {
  std::uint8_t lx, ly, rx, ry, b0, b1, b2, l2, r2;
};

[[nodiscard]] PadState decode_sony_pad(const SonyPadBytes& bytes);
// The pad state of a DualSense or DualShock 4 report in the layout its report, length and bus
// give; none for other reports.
[[nodiscard]] std::optional<PadState> sony_pad_state(MotionDeviceKind kind, base::Bytes report,
                                                     bool bluetooth);

// A Switch stick's centre and ranges, learnt once per connection.
class StickCalibration {
 public:
  // x and y of one 12-bit reading; (0, 0) for the no-stick readings.
  [[nodiscard]] std::array<float, 2> apply(int h, int v);

  [[nodiscard]] int centre_h() const { return centre_h_; }
  [[nodiscard]] int centre_v() const { return centre_v_; }

 private:
  int centre_h_ = 2048;
  int centre_v_ = 2048;
  bool centred_ = false;
  std::array<int, 4> range_ = {1350, 1350, 1350, 1350};  // left, right, down, up
};

struct SwitchSticks {
  StickCalibration left;
  StickCalibration right;
};

// Report 0x30 of a Switch Pro Controller or Joy-Con.
[[nodiscard]] std::optional<PadState> switch_pad_state(MotionDeviceKind kind, base::Bytes report,
                                                       SwitchSticks& sticks);
// Reports 0x30-0x37 of a Wii Remote, with its nunchuk.
[[nodiscard]] std::optional<PadState> wiimote_pad_state(base::Bytes report);

// The mean of the visible IR dots and how many there are.
struct IrDots {
  float x = 0;
  float y = 0;
  int count = 0;

  friend bool operator==(const IrDots&, const IrDots&) = default;
};

// None for reports without IR data; a count of 0 when no dot is visible.
[[nodiscard]] std::optional<IrDots> wiimote_ir(base::Bytes report);

}  // namespace velmor::gyro
