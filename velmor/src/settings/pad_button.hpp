// Gamepad button codes as the pad slots store them, with their names in settings.toml.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::settings {

// The codes are what settings.toml's pad slots mean and what the gamepad reader reports.
enum class Button : std::uint16_t {
  Unknown = 0,  // no button: the slot is unbound
  South = 1,
  East = 2,
  C = 3,
  North = 4,
  West = 5,
  Z = 6,
  LeftTrigger = 7,
  RightTrigger = 8,
  LeftTrigger2 = 9,
  RightTrigger2 = 10,
  Select = 11,
  Start = 12,
  Mode = 13,
  LeftThumb = 14,
  RightThumb = 15,
  DPadUp = 16,
  DPadDown = 17,
  DPadLeft = 18,
  DPadRight = 19,
};

[[nodiscard]] constexpr std::uint16_t code(Button button) {
  return static_cast<std::uint16_t>(button);
}

// The name of a code; a code without a button name is written as "Unknown".
[[nodiscard]] std::string_view button_name(std::uint16_t code);

// The code whose name equals the text byte for byte, or the unknown-name error listing the
// names in the reader's order.
[[nodiscard]] base::Result<std::uint16_t, std::string> parse_button(std::string_view text);

}  // namespace velmor::settings
