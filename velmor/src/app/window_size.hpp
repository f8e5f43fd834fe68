// A window's inner size as the window rules hand it around: logical (device-independent
// pixels) or physical (pixels of the monitor).
#pragma once

#include <cstdint>
#include <variant>

#include "velmor/src/platform/sdl/window.hpp"

namespace velmor::app {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

using PhysicalSize = platform::sdl::Size;
using WindowSize = std::variant<LogicalSize, PhysicalSize>;

// A physical size divided by max(scale, 1); a logical one as it is.
[[nodiscard]] LogicalSize logical_size(const WindowSize& size, double scale_factor);
// A logical size times max(scale, 1), rounded and limited to 0..2^32 - 1; a physical one as it
// is. This is also what a window is asked for: SDL's window coordinates are pixels on X11.
[[nodiscard]] PhysicalSize physical_size(const WindowSize& size, double scale_factor);
// A double rounded to the nearest integer and limited to 0..2^32 - 1 (NaN gives 0).
[[nodiscard]] std::uint32_t round_to_u32(double value);

}  // namespace velmor::app
