// The rules of the window modes that need no window: a wanted size fitted to a monitor, the
// video mode of exclusive fullscreen and the centred position.
#pragma once

#include <optional>
#include <span>

#include "velmor/src/app/window_size.hpp"
#include "velmor/src/platform/sdl/window.hpp"

namespace velmor::app {

// The wanted logical size, each side at least 400 x 240, shrunk to fit into 0.9 of the width
// and 0.88 of the height of a monitor of `monitor` physical pixels at `dpi_scale` (at least 1);
// never grown. Without a monitor the wanted size is only held to the minimum.
[[nodiscard]] LogicalSize fit_to_monitor(LogicalSize wanted,
                                         std::optional<platform::sdl::Size> monitor,
                                         double dpi_scale);

// The greatest mode by: the monitor's own size, then area, then refresh rate, then bit depth;
// the first of equals. Nothing for an empty list.
[[nodiscard]] std::optional<platform::sdl::VideoMode> choose_video_mode(
    std::span<const platform::sdl::VideoMode> modes, platform::sdl::Size monitor);

// The outer position that centres a window of `window` physical pixels on the monitor; a
// window larger than the monitor starts at its corner. No monitor: (0, 0).
[[nodiscard]] platform::sdl::Position centred_position(
    const std::optional<platform::sdl::MonitorDetails>& monitor, platform::sdl::Size window);

// The outer position nearest to `at` at which a window of `window` physical pixels (its outer
// size) lies in the monitor's usable area; a side longer than the area's starts at its edge.
// No monitor: `at`.
[[nodiscard]] platform::sdl::Position kept_on_monitor(
    const std::optional<platform::sdl::MonitorDetails>& monitor, platform::sdl::Position at,
    platform::sdl::Size window);

struct WindowPlace {
  platform::sdl::Position outer;  // the frame's corner
  platform::sdl::Size inner;      // physical pixels
  bool operator==(const WindowPlace&) const = default;
};

// A window of `inner` physical pixels framed by `borders`, its frame's corner at `at`, placed
// wholly in the monitor's usable area: where it is while it fits there, else moved the least,
// and first shrunk (its shape kept) where its frame is larger than the area. No monitor: as it
// is.
[[nodiscard]] WindowPlace placed_on_monitor(
    const std::optional<platform::sdl::MonitorDetails>& monitor, platform::sdl::Position at,
    platform::sdl::Size inner, platform::sdl::Borders borders);

}  // namespace velmor::app
