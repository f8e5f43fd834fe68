// The library's scancodes (physical key positions) as our key codes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "velmor/src/settings/key_code.hpp"

namespace velmor::platform::sdl {

// Nothing for a scancode without a key code of ours.
[[nodiscard]] std::optional<settings::KeyCode> key_code_for_scancode(std::int32_t scancode);

// Every (scancode, key code) row of the table.
[[nodiscard]] std::span<const std::pair<std::int32_t, settings::KeyCode>> scancode_rows();

}  // namespace velmor::platform::sdl
