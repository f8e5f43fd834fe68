// The aim message: right stick and gyro deltas, the camera actions' tags, ZL and ZR as L, and
// the vehicle's touch taps.
#include "velmor/src/gamepad/aim.hpp"

#include <algorithm>
#include <cmath>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/pad_pass.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::gamepad {
namespace {

namespace cin = core::input;

// The gyro delta is in turns per frame at 60 frames a second.
constexpr float GYRO_FRAMES = 60.0F;
// A mode the game stops reporting stays in effect for this many frames.
constexpr std::uint8_t MODE_LATCH_FRAMES = 10;
// Frames after an action in which the gyro does not aim.
constexpr std::uint8_t ACTION_GYRO_PAUSE = 4;
constexpr std::uint16_t CENTRE_CODE = 14;  // left stick click
constexpr std::uint8_t TAP_FRAMES = 3;

struct TapPoint {
  std::uint16_t x, y;
};
constexpr TapPoint A_TAP{28, 212};
constexpr TapPoint B_TAP{86, 218};

// A speed set to 0 still aims at 0.2; it does not switch aiming off.
float clamp_speed(float v) {
  return std::clamp(v, 0.2F, 3.0F);
}

}  // namespace

AimSettings aim_settings(const settings::Settings& s) {
  return AimSettings{.air_speed = s.pad_air_speed,
                     .land_speed = s.pad_land_speed,
                     .deadzone = s.pad_deadzone,
                     .gyro_speed = s.pad_gyro_speed,
                     .invert_air_x = s.pad_invert_air_x,
                     .invert_air_y = s.pad_invert_air_y,
                     .invert_land_x = s.pad_invert_land_x,
                     .invert_land_y = s.pad_invert_land_y,
                     .gyro = s.pad_gyro,
                     .dedicated_sprint = s.pad_sprint_mode != settings::SprintMode::Classic};
}

// Code 0 means no button is assigned. On foot with a dedicated sprint, the sprint button belongs
// to sprinting and cannot also trigger a camera action.
bool GamepadInput::action_usable(std::uint16_t code, bool sprint_on_foot) const {
  if (code == 0) return false;
  if (sprint_on_foot && code == bindings_.sprint) return false;
  // The fire buttons: L, ZL and ZR stay the game's.
  return code != bindings_.l && code != bindings_.zl && code != bindings_.zr;
}

// Builds one aim message per call and edits `input` so that what the message or a touch carries is
// not also sent as buttons. Presses are found by comparing with the `previous` flags of the last
// call, and a pending press waits until a message takes it, so this has to be called once per
// frame.
AimMessage GamepadInput::aim_from_stick(std::uint32_t mode, const AimSettings& settings,
                                        core::input::ConsoleInput& input) {
  if (xinput_on_) xinput_.reread_connected();

  float gx = 0;
  float gy = 0;
  // The delta is taken on every call, even if the gyro is off or paused; it is zeroed further down
  // in those cases.
  if (take_delta_) {
    const auto delta = take_delta_();
    gx = delta[0] * GYRO_FRAMES;
    gy = delta[1] * GYRO_FRAMES;
  }
  // The upper limit also keeps 1 - dz, a divisor below, well away from zero.
  const float dz = std::clamp(settings.deadzone, 0.03F, 0.3F);
  const Stick left = strongest_left_stick(dz);

  const PadPass pass = read_pass();
  LongestStick longest{dz};
  for_each_right_stick(pass, [&](float x, float y) { longest.consider(x, y); });
  const Stick right = longest.stick;

  // Cleared before any return, so the camera stick is zero even when no valid message results.
  input.cstick_x = 0;
  input.cstick_y = 0;

  if (mode != AIM_MODE_NONE) {
    aim_.latched_mode = mode;
    aim_.latch_count = 0;
  } else if (aim_.latched_mode != AIM_MODE_NONE) {
    mode = aim_.latched_mode;
    // After the last reported mode, ten calls without one keep it; on the eleventh the count
    // reaches 11 and the mode ends.
    if (++aim_.latch_count > MODE_LATCH_FRAMES) {
      aim_.latched_mode = AIM_MODE_NONE;
      mode = AIM_MODE_NONE;
    }
  }

  if (left.x != 0 || left.y != 0 || right.x != 0 || right.y != 0) pad_active_ = true;

  // The previous flags are cleared, so a button still held when aiming resumes counts as a new
  // press.
  if (mode == AIM_MODE_NONE || !pad_active_) {
    // The pending presses wait for the next message.
    aim_.previous_r = aim_.previous_centre = aim_.previous_y = false;
    aim_.countdown = 0;
    aim_.previous_a = aim_.previous_b = false;
    aim_.tap_pending = false;
    return AimMessage{};
  }

  const bool sprint_on_foot =
      mode == AIM_MODE_ON_FOOT && settings.dedicated_sprint && bindings_.sprint != 0;
  const auto held = [&](std::uint16_t code) {
    return action_usable(code, sprint_on_foot) && !is_held_listed(code) && is_button_down(code);
  };
  const bool free_camera = held(bindings_.free_camera);
  const std::uint32_t default_tag = free_camera ? aim_tag("MLKF") : aim_tag("MLK1");
  const bool r_held = held(bindings_.r);
  // A left stick click bound to the free camera or to the dedicated sprint must not centre the
  // camera as well.
  const bool centre_ignored =
      (bindings_.free_camera == CENTRE_CODE && action_usable(CENTRE_CODE, sprint_on_foot)) ||
      (mode == AIM_MODE_ON_FOOT && settings.dedicated_sprint && bindings_.sprint == CENTRE_CODE);
  const bool centre_held = !centre_ignored && held(CENTRE_CODE);
  const bool y_held = held(bindings_.y);

  const std::uint32_t buttons_before = input.buttons;
  // R and Y reach the game as tags of the message, not as buttons.
  input.buttons &= ~(cin::BUTTON_R | cin::BUTTON_Y);

  if (r_held && !aim_.previous_r) aim_.pending_r = true;
  if (centre_held && !aim_.previous_centre) aim_.pending_centre = true;
  if (y_held && !aim_.previous_y) {
    aim_.pending_y = true;
    aim_.countdown = ACTION_GYRO_PAUSE;
  } else if (r_held || centre_held || y_held) {
    // Holding an action keeps the count at 4. After release the calls give 3, 2, 1, 0, and the
    // gyro aims again on the fourth.
    aim_.countdown = ACTION_GYRO_PAUSE;
  } else if (aim_.countdown > 0) {
    --aim_.countdown;
  }
  aim_.previous_r = r_held;
  aim_.previous_centre = centre_held;
  aim_.previous_y = y_held;

  if ((buttons_before & (cin::BUTTON_ZL | cin::BUTTON_ZR)) != 0) {
    input.buttons &=
        ~(cin::BUTTON_ZR | cin::BUTTON_ZL | cin::BUTTON_Y | cin::BUTTON_L | cin::BUTTON_R);
    input.buttons |= cin::BUTTON_L;
  }

  if (mode == AIM_MODE_VEHICLE) {
    // Unlike `held`, this does not go through action_usable, so the sprint and fire button limits
    // do not apply to taps.
    const auto tap_held = [&](std::uint16_t code) {
      return code != 0 && !is_held_listed(code) && is_button_down(code);
    };
    const bool a_held = tap_held(bindings_.a);
    const bool b_held = tap_held(bindings_.b);
    input.buttons &= ~(cin::BUTTON_A | cin::BUTTON_B);
    const auto start_tap = [&](TapPoint point) {
      aim_.tap_pending = true;
      aim_.tap_x = point.x;
      aim_.tap_y = point.y;
      aim_.tap_countdown = TAP_FRAMES;
    };
    // If A and B go down in the same call, A's tap is made and B's press is lost. A new press
    // during a tap replaces its point and restarts its count.
    if (a_held && !aim_.previous_a) {
      start_tap(A_TAP);
    } else if (b_held && !aim_.previous_b) {
      start_tap(B_TAP);
    }
    if (aim_.tap_pending) {
      input.touch_active = 1;
      input.touch_x = aim_.tap_x;
      input.touch_y = aim_.tap_y;
      // From a count of 3, the touch is sent with 3, 2 and 1; the last finds the count below 2 and
      // ends the tap, so it lasts three messages.
      aim_.tap_pending = aim_.tap_countdown >= 2;
      if (aim_.tap_countdown > 0) --aim_.tap_countdown;
    }
    aim_.previous_a = a_held;
    aim_.previous_b = b_held;
  } else {
    aim_.previous_a = aim_.previous_b = false;
    aim_.tap_pending = false;
  }

  // Past the deadzone the stick's length is rescaled to 0..1 on a soft curve.
  float scaled_x = 0;
  float scaled_y = 0;
  const double m = std::hypot(static_cast<double>(right.x), static_cast<double>(right.y));
  // This also keeps a stick at rest, with m = 0, out of the division by m.
  if (m > dz) {
    const double s = std::clamp((m - dz) / (1.0 - dz), 0.0, 1.0);
    // With a deadzone of 0.1 and the stick at (0.55, 0), s is 0.5 and the curve gives 0.175 +
    // 0.1625 = 0.3375, which becomes scaled_x. Full deflection still gives 1.
    const double k = (0.35 * s + 0.65 * s * s) / m;
    scaled_x = static_cast<float>(right.x * k);
    scaled_y = static_cast<float>(right.y * k);
  }

  const bool flying = mode == AIM_MODE_FLYING;
  const float sx = (flying ? settings.invert_air_x : settings.invert_land_x) ? -1.0F : 1.0F;
  // Stick up is positive: by default pushing up aims with a negative dy.
  const float sy = (flying ? settings.invert_air_y : settings.invert_land_y) ? 1.0F : -1.0F;
  if (!settings.gyro || aim_.countdown != 0) gx = gy = 0;
  const float g = clamp_speed(settings.gyro_speed);

  AimMessage message{.valid = 1};
  if (flying) {
    const float v = clamp_speed(settings.air_speed);
    message.dx = sx * (50 * g * gx + 6 * v * scaled_x);
    message.dy = sy * (50 * g * gy + 6 * v * scaled_y);
    // Noted before the flags are cleared, because the tag chosen below depends on it. All three
    // actions share one tag in flight, so three pending presses make three such messages.
    const bool pending = aim_.pending_r || aim_.pending_centre || aim_.pending_y;
    // One pending press per message, in R, centre, Y order.
    if (aim_.pending_r) {
      aim_.pending_r = false;
    } else if (aim_.pending_centre) {
      aim_.pending_centre = false;
    } else {
      aim_.pending_y = false;
    }
    message.tag = pending ? aim_tag("MAMR") : aim_tag("MAM1");
    return message;
  }
  const float v = clamp_speed(settings.land_speed);
  message.dx = sx * (64 * g * gx + 10 * v * scaled_x);
  message.dy = sy * (44 * g * gy + 7 * v * scaled_y);
  // One press per message here too; the others stay pending for later calls.
  if (aim_.pending_r) {
    aim_.pending_r = false;
    message.tag = aim_tag("MLKR");
  } else if (aim_.pending_centre) {
    aim_.pending_centre = false;
    message.tag = aim_tag("MLKC");
  } else if (aim_.pending_y) {
    aim_.pending_y = false;
    message.tag = aim_tag("MLRC");
  } else {
    // A held R sends its press tag once and this one afterwards, ahead of the free camera's tag.
    message.tag = r_held ? aim_tag("MLKH") : default_tag;
  }
  return message;
}

}  // namespace velmor::gamepad
