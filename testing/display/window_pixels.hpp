// A window's pixels as the X server holds them: what a presenter put on the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::testing {

// The window's top-left width x height pixels, rows from the top, R in the lowest byte and A
// (always 0xFF) in the highest; none when the server cannot give them. `display` is the
// connection the window was made on (a Display*), `window` its id.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> window_pixels(void* display,
                                                                      std::uintptr_t window,
                                                                      int width, int height);

}  // namespace velmor::testing
