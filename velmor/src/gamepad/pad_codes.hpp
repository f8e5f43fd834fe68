// Pad button codes and the pad button mask: one bit for every code but 0, 3 and 6.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::gamepad {

// The codes that have a mask bit, in bit order (bits 0-16).
inline constexpr std::array<std::uint16_t, 17> MASK_CODES = {1,  2,  4,  5,  7,  8,  9,  10, 11,
                                                             12, 13, 14, 15, 16, 17, 18, 19};

// The code's mask bit as a mask, or 0 for a code without one (0, 3, 6 and above 19).
[[nodiscard]] constexpr std::uint32_t pad_button_bit(std::uint16_t code) {
  if (code == 1 || code == 2) return 1U << (code - 1);
  if (code == 4 || code == 5) return 1U << (code - 2);
  if (code >= 7 && code <= 19) return 1U << (code - 3);
  return 0;
}

// The codes of the list, in list order, whose bit is set in the mask.
[[nodiscard]] std::vector<std::uint16_t> collect_pressed_buttons(
    std::uint32_t mask, std::span<const std::uint16_t> codes);

}  // namespace velmor::gamepad
