// The switch of the right-eye rule.
#pragma once

#include <optional>

namespace velmor::gpu {

// VELMOR_SKIP_RIGHT_EYE from its raw value (nullptr: unset), trimmed: "0" false, any other
// value true; unset (or not valid UTF-8) leaves the choice to the front end's live option.
[[nodiscard]] std::optional<bool> skip_right_eye_from(const char* raw);

}  // namespace velmor::gpu
