// The native handles of a window, as a presenter needs them for its surface.
#pragma once

#include <cstdint>

namespace velmor::present {

struct NativeWindow {
  enum class Kind : std::uint8_t { xlib, xcb, wayland };
  Kind kind = Kind::xlib;
  void* display = nullptr;    // Display*, xcb_connection_t* or wl_display*
  std::uintptr_t window = 0;  // the X window id, or the wl_surface* for Wayland
};

}  // namespace velmor::present
