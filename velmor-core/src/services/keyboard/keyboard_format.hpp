// The debug forms of the keyboard's request, as its log lines show them.
#pragma once

#include <string>
#include <string_view>

#include "velmor-core/src/services/keyboard/keyboard.hpp"

namespace velmor::core::services {

// "Anything", "NotEmpty", "NotEmptyNotBlank", "NotBlank", "FixedLength".
[[nodiscard]] std::string_view valid_input_name(ValidInput valid);
[[nodiscard]] std::string debug_string(ValidInput valid);

// Request { hint: "Name?", text: "", max_length: 20, buttons: ["Cancel", "OK"], valid: Anything }
[[nodiscard]] std::string debug_string(const Request& request);

}  // namespace velmor::core::services
