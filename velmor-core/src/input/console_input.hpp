// The console input of one frame: buttons, circle pad, C-stick, tilt and touch. The front end
// fills it before each frame, the input services read it, and input recordings store it in
// its 36-byte little-endian form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::input {

// Button bits of `ConsoleInput::buttons`.
inline constexpr std::uint32_t BUTTON_A = 0x0001;
inline constexpr std::uint32_t BUTTON_B = 0x0002;
inline constexpr std::uint32_t BUTTON_SELECT = 0x0004;
inline constexpr std::uint32_t BUTTON_START = 0x0008;
inline constexpr std::uint32_t BUTTON_RIGHT = 0x0010;
inline constexpr std::uint32_t BUTTON_LEFT = 0x0020;
inline constexpr std::uint32_t BUTTON_UP = 0x0040;
inline constexpr std::uint32_t BUTTON_DOWN = 0x0080;
inline constexpr std::uint32_t BUTTON_R = 0x0100;
inline constexpr std::uint32_t BUTTON_L = 0x0200;
inline constexpr std::uint32_t BUTTON_X = 0x0400;
inline constexpr std::uint32_t BUTTON_Y = 0x0800;
inline constexpr std::uint32_t BUTTON_ZL = 0x4000;
inline constexpr std::uint32_t BUTTON_ZR = 0x8000;

inline constexpr std::size_t CONSOLE_INPUT_SIZE = 36;

struct ConsoleInput {
  std::uint32_t buttons = 0;
  float circle_x = 0;  // -1 left .. 1 right
  float circle_y = 0;  // -1 down .. 1 up
  float cstick_x = 0;
  float cstick_y = 0;
  float tilt_x = 0;  // radians
  float tilt_y = 0;
  std::uint16_t touch_active = 0;  // 1 while the bottom screen is touched, else 0
  std::uint16_t touch_x = 0;       // 0..319, meaningful while touched
  std::uint16_t touch_y = 0;       // 0..239

  friend bool operator==(const ConsoleInput&, const ConsoleInput&) = default;
};

// The stored form: fields at offsets 0, 4, ..., 24, then the touch words at 28, 30 and 32 and
// two zero bytes.
[[nodiscard]] std::array<std::uint8_t, CONSOLE_INPUT_SIZE> encode(const ConsoleInput& input);
// Reads the stored form; none when fewer than 36 bytes are given.
[[nodiscard]] std::optional<ConsoleInput> decode(base::Bytes bytes);

}  // namespace velmor::core::input
