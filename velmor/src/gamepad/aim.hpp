// The port's aim message from the right stick and the gyro, and the settings it reads.
#pragma once

#include <cstdint>

namespace velmor::settings {
struct Settings;
}

namespace velmor::gamepad {

// Four ASCII letters, the first in the lowest byte ("MAM1" = 0x314D414D).
[[nodiscard]] constexpr std::uint32_t aim_tag(const char (&text)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

struct AimMessage {
  std::uint32_t valid = 0;  // 1 when there is a message
  std::uint32_t tag = 0;
  float dx = 0;
  float dy = 0;

  friend bool operator==(const AimMessage&, const AimMessage&) = default;
};

// The game modes the shell reads from the game.
inline constexpr std::uint32_t AIM_MODE_NONE = 0;
inline constexpr std::uint32_t AIM_MODE_ON_FOOT = 1;
inline constexpr std::uint32_t AIM_MODE_FLYING = 2;
inline constexpr std::uint32_t AIM_MODE_VEHICLE = 3;

// The settings the aim reads, as they are stored (clamped where used).
struct AimSettings {
  float air_speed = 1.0F;
  float land_speed = 1.0F;
  float deadzone = 0.1F;
  float gyro_speed = 1.0F;
  bool invert_air_x = false;
  bool invert_air_y = false;
  bool invert_land_x = false;
  bool invert_land_y = false;
  bool gyro = true;
  // The sprint mode is one of the dedicated-button modes (not the classic stick flick).
  bool dedicated_sprint = false;
};

[[nodiscard]] AimSettings aim_settings(const settings::Settings& settings);

// The aim's state between frames.
struct AimState {
  std::uint32_t latched_mode = 0;
  std::uint8_t latch_count = 0;
  bool previous_r = false;
  bool previous_centre = false;
  bool previous_y = false;
  bool pending_r = false;
  bool pending_centre = false;
  bool pending_y = false;
  std::uint8_t countdown = 0;  // frames until the gyro aims again after an action
  bool previous_a = false;
  bool previous_b = false;
  bool tap_pending = false;
  std::uint16_t tap_x = 0;
  std::uint16_t tap_y = 0;
  std::uint8_t tap_countdown = 0;
};

}  // namespace velmor::gamepad
