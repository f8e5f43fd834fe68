// The window's native handles. SDL_syswm.h brings in Xlib, whose macros (Status, Bool, None)
// stay out of the other window files.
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

}  // namespace velmor::platform::sdl
