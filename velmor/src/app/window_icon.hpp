// The window's icon from the JPEG picture the program carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmor/src/platform/sdl/window.hpp"

namespace velmor::app {

// RGBA pixels of the JPEG; nothing when it does not decode.
[[nodiscard]] std::optional<platform::sdl::Icon> decode_window_icon(
    std::span<const std::uint8_t> jpeg);

}  // namespace velmor::app
