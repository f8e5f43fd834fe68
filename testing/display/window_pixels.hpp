// A window's pixels and icon as the X server holds them: what a presenter put on the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::testing {

// A connection to the X server of that display name (a Display*), or null; closed with
// close_display.
[[nodiscard]] void* open_display(const std::string& name);
void close_display(void* display);

// Asks the server to keep the window's contents where other windows cover it, so that
// window_pixels gives what was drawn into it while tests beside it open windows of their own.
void keep_window_contents(void* display, std::uintptr_t window);

// The window's top-left width x height pixels, rows from the top, R in the lowest byte and A
// (always 0xFF) in the highest; none when the server cannot give them. `display` is the
// connection the window was made on (a Display*), `window` its id.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> window_pixels(void* display,
                                                                      std::uintptr_t window,
                                                                      int width, int height);

// The same over a connection of its own to the display named (another process's window); the
// window's whole inner size with it.
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};
[[nodiscard]] std::optional<WindowPicture> window_pixels_on(const std::string& display,
                                                            std::uintptr_t window);

// The width and height of the first picture in the window's _NET_WM_ICON property; none when
// the window has no icon there.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> window_icon_size(
    void* display, std::uintptr_t window);

// The same over a connection of its own to the named display, for a window of another process.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> window_icon_size_on(
    const std::string& display_name, std::uintptr_t window);

}  // namespace velmor::testing
