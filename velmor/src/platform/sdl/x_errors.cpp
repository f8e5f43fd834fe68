// The Xlib error handler that takes a destroyed window as closed. SDL_syswm.h brings in Xlib,
// whose macros stay out of the other window files.
#include "velmor/src/platform/sdl/x_errors.hpp"

// Xlib's macros would break our own headers: SDL's window-manager header comes after them.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>

#include "velmor-base/src/log.hpp"

namespace velmor::platform::sdl {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using Sync = decltype(&XSync);

// Xlib's handler is one plain function for the process, so what it reads is process-wide too.
std::atomic<XID> watched_window{0};
std::atomic<Display*> watched_display{nullptr};
std::atomic<bool> window_gone{false};
std::atomic<bool> gone_taken{false};
std::atomic<ErrorHandler> previous_handler{nullptr};
std::atomic<Sync> sync{nullptr};

int on_x_error(Display* display, XErrorEvent* error) {
  const XID window = watched_window.load();
  if (window != 0 && error->resourceid == window) {
    if (error->error_code == BadWindow && !window_gone.exchange(true)) {
      log::logger("velmor").info("the window was destroyed by another program: closing");
    }
    // Whatever else fails on a window that is gone is part of its end.
    if (window_gone.load()) return 0;
  }
  // A handler that took this one for its own previous one hands the error back: it ends here.
  thread_local bool passing_on = false;
  const ErrorHandler previous = previous_handler.load();
  if (previous == nullptr || passing_on) return 0;
  passing_on = true;
  const int answer = previous(display, error);
  passing_on = false;
  return answer;
}

}  // namespace

void handle_x_errors() {
  // The Xlib that SDL loaded for its window: looked up, never loaded here.
  void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (xlib == nullptr) return;
  const auto set_handler =
      reinterpret_cast<decltype(&XSetErrorHandler)>(::dlsym(xlib, "XSetErrorHandler"));
  sync = reinterpret_cast<Sync>(::dlsym(xlib, "XSync"));
  // A video start after a quit puts SDL's handler back in front: ours goes before it again.
  if (set_handler != nullptr) {
    const ErrorHandler previous = set_handler(&on_x_error);
    if (previous != &on_x_error) previous_handler = previous;
  }
  // Never closed: the handler and XSync stay where they are for the rest of the process.
}

void watch_x_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  window_gone = false;
  gone_taken = false;
  watched_display = info.info.x11.display;
  watched_window = info.info.x11.window;
}

void destroy_watched_window(SDL_Window* window) {
  if (!window_gone.load()) watched_window = 0;
  SDL_DestroyWindow(window);
  Display* display = watched_display.load();
  if (window_gone.load() && sync != nullptr && display != nullptr) sync(display, False);
}

bool take_x_window_destroyed() {
  return window_gone.load() && !gone_taken.exchange(true);
}

}  // namespace velmor::platform::sdl
