// Binding and pad button texts.
#include "velmor/src/qel_options/bindings/binding_label.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "velmor/src/gamepad/pad_style.hpp"
#include "velmor/src/settings/key_code.hpp"

namespace velmor::qel_options {
namespace {

using settings::BindingKind;

// The lead is dropped only where a name is left after it.
std::string_view without_lead(std::string_view name) {
  if (name.starts_with("Key") && name.size() >= 3) return name.substr(3);
  if (name.size() >= 5 && name.starts_with("Digit")) return name.substr(5);
  if (name.size() >= 5 && name.starts_with("Arrow")) return name.substr(5);
  // Only a lead at the very start counts, so "ShiftLeft" and "Numpad0" come back whole while
  // "ArrowUp" gives "Up". The view points into the caller's name, so it must not outlive it.
  return name;
}

}  // namespace

// Each kind either returns its own text or breaks out to the shared "Unbound" at the end. With no
// default case, the compiler can warn when a new kind has no text.
std::string binding_label(const settings::Binding& binding) {
  switch (binding.kind()) {
    case BindingKind::Key: {
      const auto code = static_cast<std::size_t>(binding.key_code());
      // A code past the key table has no name to look up, so it falls to "Unbound" before
      // key_code_name is called.
      if (code >= settings::KEY_CODE_COUNT) break;
      return std::string(without_lead(settings::key_code_name(binding.key_code())));
    }
    case BindingKind::MouseLeft:
      return "Left Click";
    case BindingKind::MouseRight:
      return "Right Click";
    case BindingKind::MouseMiddle:
      return "Middle Click";
    case BindingKind::MouseBack:
      return "Mouse 4";
    case BindingKind::MouseForward:
      return "Mouse 5";
    case BindingKind::MouseOther:
      // The stored number is shown unchanged: button 7 gives "Mouse 7".
      return fmt::format("Mouse {}", binding.mouse_button());
    case BindingKind::MouseWheelUp:
      return "Scroll Up";
    case BindingKind::MouseWheelDown:
      return "Scroll Down";
    case BindingKind::Unbound:
      break;
  }
  return "Unbound";
}

std::string pad_button_name(std::uint16_t code) {
  // The positional names, "Unbound" for 0.
  if (code < 20) return std::string(gamepad::button_glyph_names(code, gamepad::PadStyle::Generic));
  // Codes from 20 up have no glyph name, so 20 reads "Button 20".
  return fmt::format("Button {}", code);
}

}  // namespace velmor::qel_options
