// The window's native handles and the removal of its icon. SDL_syswm.h brings in Xlib, whose
// macros (Status, Bool, None) stay out of the other window files.
#include "velmor/src/platform/sdl/window.hpp"

// Xlib's macros would break our own headers: SDL's window-manager header comes after them.
#include <SDL.h>
#include <SDL_syswm.h>
#include <fmt/format.h>

namespace velmor::platform::sdl {

base::Result<gpu::backend::NativeWindow, std::string> Window::native_handle() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) {
    return std::unexpected(fmt::format("no window handle: {}", SDL_GetError()));
  }
  switch (info.subsystem) {
    case SDL_SYSWM_X11:
      return gpu::backend::NativeWindow{.kind = gpu::backend::NativeWindow::Kind::xlib,
                                        .display = info.info.x11.display,
                                        .window = info.info.x11.window};
    case SDL_SYSWM_WAYLAND:
      return gpu::backend::NativeWindow{
          .kind = gpu::backend::NativeWindow::Kind::wayland,
          .display = info.info.wl.display,
          .window = reinterpret_cast<std::uintptr_t>(info.info.wl.surface)};
    default:
      return std::unexpected(fmt::format("no window handle: the window system {} is not supported",
                                         static_cast<int>(info.subsystem)));
  }
}

// SDL has no call that takes an icon away: on X11 the property that holds it goes.
void Window::remove_icon() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", True);
  if (icon == 0) return;
  XDeleteProperty(display, info.info.x11.window, icon);
  XFlush(display);
}

}  // namespace velmor::platform::sdl
