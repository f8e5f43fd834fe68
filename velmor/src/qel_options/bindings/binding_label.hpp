// The texts the options screens show for bindings: a key or mouse binding, a pad button code.
#pragma once

#include <cstdint>
#include <string>

#include "velmor/src/settings/binding.hpp"

namespace velmor::qel_options {

// A key's name without its "Key", "Digit" or "Arrow" lead ("W", "0", "Up", "ShiftLeft"), a
// mouse input's name ("Left Click", "Mouse 7", "Scroll Up"), or "Unbound".
[[nodiscard]] std::string binding_label(const settings::Binding& binding);

// The generic name of a pad button code ("Unbound", "Bottom face", "LB / L1", ...);
// "Button {}" above 19.
[[nodiscard]] std::string pad_button_name(std::uint16_t code);

}  // namespace velmor::qel_options
