// Names of the gamepad button codes.
#include "velmor/src/settings/pad_button.hpp"

#include <array>

#include "velmor/src/settings/name_error.hpp"

namespace velmor::settings {
namespace {

// Translates pad button codes to names and back through one array whose index is the code, so its
// order must follow the Button enumeration. A second array serves only the error text, and a new
// button has to be added to both.
constexpr std::array<std::string_view, 20> NAMES_BY_CODE = {
    "Unknown",
    "South",
    "East",
    "C",
    "North",
    "West",
    "Z",
    "LeftTrigger",
    "RightTrigger",
    "LeftTrigger2",
    "RightTrigger2",
    "Select",
    "Start",
    "Mode",
    "LeftThumb",
    "RightThumb",
    "DPadUp",
    "DPadDown",
    "DPadLeft",
    "DPadRight",
};

// The order in which the unknown-name error lists the names (not the code order).
constexpr std::array<std::string_view, 20> NAMES_IN_ERROR_ORDER = {
    "South",  "East",        "North",        "West",         "C",
    "Z",      "LeftTrigger", "LeftTrigger2", "RightTrigger", "RightTrigger2",
    "Select", "Start",       "Mode",         "LeftThumb",    "RightThumb",
    "DPadUp", "DPadDown",    "DPadLeft",     "DPadRight",    "Unknown",
};

}  // namespace

std::string_view button_name(std::uint16_t code) {
  // Any code from 20 up is written as "Unknown", which reads back as 0, so such a code does not
  // survive a save and a load.
  return code < NAMES_BY_CODE.size() ? NAMES_BY_CODE[code] : NAMES_BY_CODE[0];
}

base::Result<std::uint16_t, std::string> parse_button(std::string_view text) {
  for (std::size_t i = 0; i < NAMES_BY_CODE.size(); ++i) {
    // The position is the code: "North" is found at index 4 and returns 4.
    if (NAMES_BY_CODE[i] == text) return static_cast<std::uint16_t>(i);
  }
  return std::unexpected(unknown_variant_error(text, NAMES_IN_ERROR_ORDER));
}

}  // namespace velmor::settings
