// Turning pad button masks into codes.
#include "velmor/src/gamepad/pad_codes.hpp"

namespace velmor::gamepad {

// Filters the caller's list by the mask instead of walking the mask's bits, so the list sets the
// order and a code listed twice comes back twice.
std::vector<std::uint16_t> collect_pressed_buttons(std::uint32_t mask,
                                                   std::span<const std::uint16_t> codes) {
  std::vector<std::uint16_t> pressed;
  for (const std::uint16_t code : codes) {
    const std::uint32_t bit = pad_button_bit(code);
    if (bit != 0 && (mask & bit) != 0) pressed.push_back(code);
  }
  return pressed;
}

}  // namespace velmor::gamepad
