// Decoding pad state and IR dots from motion-controller reports.
#include "velmor/src/gyro/pad_report.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "velmor/src/gyro/motion_report.hpp"

namespace velmor::gyro {
namespace {

// Bits of the pad button mask.
enum PadBit : std::uint32_t {
  // The Sony, Switch and Wii decoders each map their own wire bits onto these flags, so a button
  // mask reads the same whichever controller sent it.
  SOUTH = 1U << 0,
  EAST = 1U << 1,
  NORTH = 1U << 2,
  WEST = 1U << 3,
  LEFT_SHOULDER = 1U << 4,
  RIGHT_SHOULDER = 1U << 5,
  LEFT_TRIGGER = 1U << 6,
  RIGHT_TRIGGER = 1U << 7,
  BACK = 1U << 8,
  START = 1U << 9,
  HOME = 1U << 10,
  LEFT_STICK = 1U << 11,
  RIGHT_STICK = 1U << 12,
  UP = 1U << 13,
  DOWN = 1U << 14,
  LEFT = 1U << 15,
  RIGHT = 1U << 16,
};

// An analogue pull of 102 out of 255, or 40 percent, counts as a press even while the trigger's
// own button bit is clear.
constexpr std::uint8_t SONY_TRIGGER_PRESS = 102;

// Maps 0 to 255 onto -1 to 1. The midpoint 127.5 is not a byte value, so a resting stick gives
// about -0.004 or 0.004 and not exactly 0.
float sony_axis(std::uint8_t b) {
  return std::clamp((static_cast<float>(b) - 127.5F) / 127.5F, -1.0F, 1.0F);
}

// Hat values 0-7 clockwise from up.
constexpr std::array<std::uint32_t, 8> SONY_HAT = {
    UP, UP | RIGHT, RIGHT, DOWN | RIGHT, DOWN, DOWN | LEFT, LEFT, UP | LEFT,
};

// The shift binds tighter than the &, so this tests the single bit numbered `bit`, counted from 0
// at the low end.
std::uint32_t bit_if(std::uint8_t byte, int bit, std::uint32_t mask) {
  return (byte >> bit & 1) != 0 ? mask : 0;
}

// Indexes without checking, so the caller must first make sure that the report reaches the highest
// offset used. Four stick bytes and three button bytes are consecutive in each layout; the
// triggers are placed separately.
SonyPadBytes sony_bytes(base::Bytes r, std::size_t sticks, std::size_t buttons, std::size_t l2,
                        std::size_t r2) {
  return SonyPadBytes{r[sticks],      r[sticks + 1],  r[sticks + 2], r[sticks + 3], r[buttons],
                      r[buttons + 1], r[buttons + 2], r[l2],         r[r2]};
}

// Switch sticks: 12-bit values packed in three bytes.
std::pair<int, int> switch_stick_reading(base::Bytes r, std::size_t at) {
  // The middle byte is shared: its low half tops up h and its high half is the bottom of v. Bytes
  // 0x00, 0x08, 0x80 give h = 8 * 256 = 2048 and v = 128 * 16 = 2048.
  const int h = r[at] + (r[at + 1] & 0x0F) * 256;
  const int v = (r[at + 1] >> 4) + r[at + 2] * 16;
  return {h, v};
}

// A reading counts as the resting position only when both axes lie in this window. The maximum
// caps how far a learnt half-range can grow.
constexpr int STICK_CENTRE_LOW = 1500;
constexpr int STICK_CENTRE_HIGH = 2600;
constexpr int STICK_RANGE_MAX = 1850;

}  // namespace

PadState decode_sony_pad(const SonyPadBytes& b) {
  PadState pad;
  pad.left_x = sony_axis(b.lx);
  // Sony sticks count downwards, so y is negated to make up positive: byte 0 becomes 1.
  pad.left_y = -sony_axis(b.ly);
  pad.right_x = sony_axis(b.rx);
  pad.right_y = -sony_axis(b.ry);
  const std::uint8_t hat = b.b0 & 0x0F;
  // Hat values from 8 up name no direction and set no bits; the check also keeps the lookup inside
  // the table.
  if (hat < SONY_HAT.size()) pad.buttons |= SONY_HAT[hat];
  pad.buttons |= bit_if(b.b0, 4, WEST) | bit_if(b.b0, 5, SOUTH) | bit_if(b.b0, 6, EAST) |
                 bit_if(b.b0, 7, NORTH);
  pad.buttons |= bit_if(b.b1, 0, LEFT_SHOULDER) | bit_if(b.b1, 1, RIGHT_SHOULDER) |
                 bit_if(b.b1, 4, BACK) | bit_if(b.b1, 5, START) | bit_if(b.b1, 6, LEFT_STICK) |
                 bit_if(b.b1, 7, RIGHT_STICK);
  if ((b.b1 & 0x04) != 0 || b.l2 >= SONY_TRIGGER_PRESS) pad.buttons |= LEFT_TRIGGER;
  if ((b.b1 & 0x08) != 0 || b.r2 >= SONY_TRIGGER_PRESS) pad.buttons |= RIGHT_TRIGGER;
  pad.buttons |= bit_if(b.b2, 0, HOME);
  return pad;
}

std::optional<PadState> sony_pad_state(MotionDeviceKind kind, base::Bytes r, bool bluetooth) {
  if (r.empty()) return std::nullopt;
  const bool dualsense = kind == MotionDeviceKind::DualSense;
  if (!dualsense && kind != MotionDeviceKind::DualShock4) return std::nullopt;
  const std::uint8_t id = r[0];
  // This full layout has the triggers at 5 and 6, ahead of the buttons at 8. On Bluetooth, or
  // below 64 bytes, a 0x01 report falls through to the short layout, where the buttons start at 5.
  if (dualsense && id == 0x01 && r.size() >= 64 && !bluetooth) {
    return decode_sony_pad(sony_bytes(r, 1, 8, 5, 6));
  }
  // The USB layout moved along by one byte. The last button byte is at 11, hence the minimum of
  // 12.
  if (dualsense && id == 0x31 && r.size() >= 12) return decode_sony_pad(sony_bytes(r, 2, 9, 6, 7));
  if (!dualsense && id == 0x11 && r.size() >= 12) {
    return decode_sony_pad(sony_bytes(r, 3, 7, 10, 11));
  }
  // The short layout: a DualShock 4's, or a DualSense's on Bluetooth or in a short report.
  if (id == 0x01 && r.size() >= 10) return decode_sony_pad(sony_bytes(r, 1, 5, 8, 9));
  return std::nullopt;
}

// Turns raw 12-bit readings into -1 to 1 while learning the stick's centre and reach from those
// same readings. The result therefore depends on earlier calls, and each physical stick needs an
// object of its own.
std::array<float, 2> StickCalibration::apply(int h, int v) {
  // Both axes at 0 or both at 4095 is treated as no stick data. Returning first keeps such a
  // reading from widening the learnt ranges.
  if ((h == 0 && v == 0) || (h == 4095 && v == 4095)) return {0, 0};
  // The centre is taken once, from the first reading inside the window, and stays fixed
  // afterwards. Until then the offsets are measured from the initial centre.
  if (!centred_ && h >= STICK_CENTRE_LOW && h <= STICK_CENTRE_HIGH && v >= STICK_CENTRE_LOW &&
      v <= STICK_CENTRE_HIGH) {
    centred_ = true;
    centre_h_ = h;
    centre_v_ = v;
  }
  const auto axis = [&](int d, int& low, int& high) {
    int& range = d < 0 ? low : high;
    // Each direction has its own range, which grows but does not shrink. With a range of 1400 a
    // push of 700 gives 0.5, and a push of 1600 raises the range to 1600 and gives 1. Beyond 1850
    // the range stays put and the clamp takes over. An offset of 0 leaves the range alone, so
    // ranges must start above 0 for the division.
    range = std::max(range, std::min(std::abs(d), STICK_RANGE_MAX));
    return std::clamp(static_cast<float>(d) / static_cast<float>(range), -1.0F, 1.0F);
  };
  const float x = axis(h - centre_h_, range_[0], range_[1]);
  const float y = axis(v - centre_v_, range_[2], range_[3]);
  return {x, y};
}

std::optional<PadState> switch_pad_state(MotionDeviceKind kind, base::Bytes r,
                                         SwitchSticks& sticks) {
  // The right stick ends at byte 11, so 12 bytes are enough here, while the motion decoder wants
  // 49 of the same report.
  if (r.size() <= 11 || r[0] != 0x30) return std::nullopt;
  const bool left_joycon = kind == MotionDeviceKind::JoyConLeft;
  const bool right_joycon = kind == MotionDeviceKind::JoyConRight;
  // A single Joy-Con has just one half of the pad, so the other half's button byte is ignored here
  // and its stick is skipped below, leaving that stick's calibration untouched.
  const std::uint8_t right_buttons = left_joycon ? 0 : r[3];
  const std::uint8_t shared = r[4];
  const std::uint8_t left_buttons = right_joycon ? 0 : r[5];
  PadState pad;
  pad.buttons = bit_if(right_buttons, 0, WEST) | bit_if(right_buttons, 1, NORTH) |
                bit_if(right_buttons, 2, SOUTH) | bit_if(right_buttons, 3, EAST) |
                bit_if(right_buttons, 6, RIGHT_SHOULDER) | bit_if(right_buttons, 7, RIGHT_TRIGGER);
  pad.buttons |= bit_if(shared, 0, BACK) | bit_if(shared, 1, START) |
                 bit_if(shared, 2, RIGHT_STICK) | bit_if(shared, 3, LEFT_STICK) |
                 bit_if(shared, 4, HOME);
  pad.buttons |= bit_if(left_buttons, 0, DOWN) | bit_if(left_buttons, 1, UP) |
                 bit_if(left_buttons, 2, RIGHT) | bit_if(left_buttons, 3, LEFT) |
                 bit_if(left_buttons, 6, LEFT_SHOULDER) | bit_if(left_buttons, 7, LEFT_TRIGGER);
  if (!right_joycon) {
    const auto [h, v] = switch_stick_reading(r, 6);
    const auto xy = sticks.left.apply(h, v);
    pad.left_x = xy[0];
    // Switch sticks already count upwards, so y keeps its sign, unlike the Sony one.
    pad.left_y = xy[1];
  }
  if (!left_joycon) {
    const auto [h, v] = switch_stick_reading(r, 9);
    const auto xy = sticks.right.apply(h, v);
    pad.right_x = xy[0];
    pad.right_y = xy[1];
  }
  return pad;
}

std::optional<PadState> wiimote_pad_state(base::Bytes r) {
  // These report types share the same two button bytes, so buttons decode whichever of them
  // arrives.
  if (r.size() < 3 || r[0] < 0x30 || r[0] > 0x37) return std::nullopt;
  PadState pad;
  pad.buttons = bit_if(r[1], 0, LEFT) | bit_if(r[1], 1, RIGHT) | bit_if(r[1], 2, DOWN) |
                bit_if(r[1], 3, UP) | bit_if(r[1], 4, START);
  pad.buttons |= bit_if(r[2], 0, SOUTH) | bit_if(r[2], 1, WEST) | bit_if(r[2], 2, RIGHT_TRIGGER) |
                 bit_if(r[2], 3, EAST) | bit_if(r[2], 4, BACK) | bit_if(r[2], 7, HOME);
  const auto block = wiimote_extension(r);
  // Bit 1 of the last byte tells MotionPlus data from nunchuk data. The motion decoder makes the
  // opposite test, so one block is not read both as rates and as a stick.
  if (block && !extension_absent(*block) && ((*block)[5] & 0x02) == 0) {
    const auto& b = *block;
    // 128 is the centre and 100 counts make a full push: 178 gives 0.5, and 228 or more gives 1.
    pad.left_x = std::clamp((static_cast<float>(b[0]) - 128.0F) / 100.0F, -1.0F, 1.0F);
    pad.left_y = std::clamp((static_cast<float>(b[1]) - 128.0F) / 100.0F, -1.0F, 1.0F);
    // C and Z read 0 while pressed.
    if ((b[5] & 0x08) == 0) pad.buttons |= LEFT_SHOULDER;
    if ((b[5] & 0x04) == 0) pad.buttons |= LEFT_TRIGGER;
  }
  return pad;
}

std::optional<IrDots> wiimote_ir(base::Bytes r) {
  if (r.empty()) return std::nullopt;
  std::array<std::pair<int, int>, 4> dots{};
  if ((r[0] == 0x36 && r.size() > 12) || (r[0] == 0x37 && r.size() > 15)) {
    // Two groups of five bytes follow, ending at byte 12 or 15, which the size checks above cover.
    const std::size_t at = r[0] == 0x36 ? 3 : 6;
    for (std::size_t group = 0; group < 2; ++group) {
      const std::size_t g = at + group * 5;
      const int m = r[g + 2];
      // The third byte of a group holds the top two bits of all four coordinates. With m = 0x93
      // the first dot gains 256 in x and 512 in y, and the second 768 in x and 0 in y.
      dots[group * 2] = {r[g] + ((m >> 4) & 3) * 256, r[g + 1] + ((m >> 6) & 3) * 256};
      dots[group * 2 + 1] = {r[g + 3] + (m & 3) * 256, r[g + 4] + ((m >> 2) & 3) * 256};
    }
  } else if (r[0] == 0x33 && r.size() > 17) {
    // Here each dot has three bytes to itself, and the low four bits of the third are left unread.
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t d = 6 + i * 3;
      const int m = r[d + 2];
      dots[i] = {r[d] + ((m >> 4) & 3) * 256, r[d + 1] + ((m >> 6) & 3) * 256};
    }
  } else {
    return std::nullopt;
  }
  IrDots out;
  for (const auto& [x, y] : dots) {
    // Three FF bytes give 255 + 3 * 256 = 1023 on both axes, which these limits drop.
    if (x >= 1023 || y >= 767) continue;  // an absent dot reads as FF bytes
    out.x += static_cast<float>(x);
    out.y += static_cast<float>(y);
    ++out.count;
  }
  // With no visible dot the division by zero is skipped and the result has count 0. That differs
  // from nullopt, which means the report carries no IR data at all.
  if (out.count > 0) {
    out.x /= static_cast<float>(out.count);
    out.y /= static_cast<float>(out.count);
  }
  return out;
}

}  // namespace velmor::gyro
