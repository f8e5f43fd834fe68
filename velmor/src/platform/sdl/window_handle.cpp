// The window's native handles and the removal of its icon. SDL_syswm.h brings in Xlib, whose
// macros (Status, Bool, None) stay out of the other window files.
#include "velmor/src/platform/sdl/window.hpp"

// Xlib's macros would break our own headers: SDL's window-manager header comes after them.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fmt/format.h>

namespace velmor::platform::sdl {

base::Result<velmor::present::NativeWindow, std::string> Window::native_handle() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) {
    return std::unexpected(fmt::format("no window handle: {}", SDL_GetError()));
  }
  switch (info.subsystem) {
    case SDL_SYSWM_X11:
      return velmor::present::NativeWindow{.kind = velmor::present::NativeWindow::Kind::xlib,
                                           .display = info.info.x11.display,
                                           .window = info.info.x11.window};
    case SDL_SYSWM_WAYLAND:
      return velmor::present::NativeWindow{
          .kind = velmor::present::NativeWindow::Kind::wayland,
          .display = info.info.wl.display,
          .window = reinterpret_cast<std::uintptr_t>(info.info.wl.surface)};
    default:
      return std::unexpected(fmt::format("no window handle: the window system {} is not supported",
                                         static_cast<int>(info.subsystem)));
  }
}

// SDL has no call that takes an icon away: on X11 the property that holds it goes, through the
// Xlib that SDL loaded for its window (looked up, never loaded here).
void Window::remove_icon() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (xlib == nullptr) return;
  const auto intern = reinterpret_cast<decltype(&XInternAtom)>(::dlsym(xlib, "XInternAtom"));
  const auto remove =
      reinterpret_cast<decltype(&XDeleteProperty)>(::dlsym(xlib, "XDeleteProperty"));
  const auto flush = reinterpret_cast<decltype(&XFlush)>(::dlsym(xlib, "XFlush"));
  if (intern != nullptr && remove != nullptr && flush != nullptr) {
    Display* display = info.info.x11.display;
    const Atom icon = intern(display, "_NET_WM_ICON", True);
    if (icon != 0) {
      remove(display, info.info.x11.window, icon);
      flush(display);
    }
  }
  ::dlclose(xlib);
}

}  // namespace velmor::platform::sdl
