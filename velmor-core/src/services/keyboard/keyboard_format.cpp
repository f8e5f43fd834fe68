// The debug forms of the keyboard's request: its texts quoted and escaped, its variant by name.
#include "velmor-core/src/services/keyboard/keyboard_format.hpp"

#include <fmt/format.h>

#include "velmor-base/src/debug_format.hpp"

namespace velmor::core::services {

// Spells the keyboard's enum value and its whole request as text, with both debug_string overloads
// taking the variant's name from the one switch here.
std::string_view valid_input_name(ValidInput valid) {
  switch (valid) {
    case ValidInput::Anything:
      return "Anything";
    case ValidInput::NotEmpty:
      return "NotEmpty";
    case ValidInput::NotEmptyNotBlank:
      return "NotEmptyNotBlank";
    case ValidInput::NotBlank:
      return "NotBlank";
    case ValidInput::FixedLength:
      return "FixedLength";
  }
  // Reached by a value that no case names, such as one cast from a raw number, which then shows as
  // Anything.
  return "Anything";
}

std::string debug_string(ValidInput valid) {
  return std::string(valid_input_name(valid));
}

std::string debug_string(const Request& request) {
  // Doubled braces are fmt's escape for one literal brace; the single pairs take the arguments in
  // order.
  return fmt::format("Request {{ hint: {}, text: {}, max_length: {}, buttons: {}, valid: {} }}",
                     base::debug_quoted(request.hint), base::debug_quoted(request.text),
                     request.max_length, base::debug(request.buttons),
                     valid_input_name(request.valid));
}

}  // namespace velmor::core::services
