// The SDL event loop: every event but the pads' goes to the handler, then a redraw, then the
// handler's turn before the loop would wait.
#include "velmor/src/platform/sdl/event_loop.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "velmor/src/audio/stream_error.hpp"
#include "velmor/src/platform/sdl/translate_event.hpp"
#include "velmor/src/platform/sdl/x_errors.hpp"

namespace velmor::platform::sdl {
namespace {

constexpr const char* WINDOW_CLASS = "Window Class";
// How long the loop sleeps when nothing asked for a redraw; events wake it earlier.
constexpr int IDLE_WAIT_MS = 100;

int side(std::uint32_t value) {
  return static_cast<int>(std::clamp<std::uint32_t>(value, 1, 1U << 15));
}

// The pads' events are left in the queue: the range below them, then the range above, so
// the order inside each range is kept.
bool take_event(SDL_Event& event) {
  if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_JOYAXISMOTION - 1) == 1) {
    return true;
  }
  return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FINGERDOWN, SDL_LASTEVENT) == 1;
}

}  // namespace

// The sanitizer build's leak check: SDL's video start leaves 1,032 bytes in libdbus-1 that
// nothing can free, Mesa's llvmpipe GL driver keeps about a megabyte per context that compiled
// programs past the context's end, and Mesa's lavapipe a small allocation per Vulkan instance
// past its end (the driver stays mapped in this build, so the report can name it). Every
// program that runs the loop links this file.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:swrast_dri.so\nleak:libvulkan_lvp.so\n";
}
#endif

base::Result<std::unique_ptr<Window>, std::string> EventLoop::create_window(
    const WindowAttributes& attributes) {
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  flags |= attributes.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  SDL_Window* made = SDL_CreateWindow(attributes.title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                      SDL_WINDOWPOS_UNDEFINED, side(attributes.inner_size.width),
                                      side(attributes.inner_size.height), flags);
  if (made == nullptr)
    return std::unexpected(fmt::format("could not create the window, {}", SDL_GetError()));
  handle_x_errors();
  watch_x_window(made);
  auto window = std::make_unique<Window>(made, redraw_pending_);
  if (attributes.min_inner_size) window->set_min_inner_size(*attributes.min_inner_size);
  if (attributes.icon) window->set_icon(*attributes.icon);
  return window;
}

std::optional<MonitorDetails> EventLoop::new_window_monitor() const {
  // SDL_WINDOWPOS_UNDEFINED is the first display's.
  return display_monitor(0);
}

bool EventLoop::redraw_pending() const {
  return redraw_pending_;
}

bool EventLoop::take_redraw() {
  return std::exchange(redraw_pending_, false);
}

SdlWindowSystem::~SdlWindowSystem() {
  if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

base::Status<std::string> SdlWindowSystem::run(WindowHandler& handler) {
  if (!video_started_) {
    // The X11 back-end names the window's class from this variable when it makes a window.
    ::setenv("SDL_VIDEO_X11_WMCLASS", WINDOW_CLASS, 1);
    // Only a desktop's window system: without one the run is told so rather than getting an
    // invisible window. SDL_VIDEODRIVER still chooses.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      return std::unexpected(fmt::format("could not start the window system, {}", SDL_GetError()));
    }
    video_started_ = true;
  }

  TranslateState state;
  handler.resumed(loop_);
  while (!handler.exit_requested()) {
    SDL_PumpEvents();
    // Another program destroyed the window: as closed by the user, with everything kept.
    if (take_x_window_destroyed()) handler.window_event(loop_, WindowEvent{CloseRequested{}, {}});
    if (handler.exit_requested()) break;
    SDL_Event event;
    while (!handler.exit_requested() && take_event(event)) {
      // SDL's audio has no error callback: its one stream error arrives here.
      if (event.type == SDL_AUDIODEVICEREMOVED && event.adevice.iscapture == 0) {
        audio::report_stream_error("the output device was removed");
      }
      state.relative_mouse = SDL_GetRelativeMouseMode() == SDL_TRUE;
      for (const LoopEvent& e : translate_event(event, state)) {
        if (const auto* w = std::get_if<WindowEvent>(&e)) {
          handler.window_event(loop_, *w);
        } else {
          handler.device_event(loop_, std::get<DeviceEvent>(e));
        }
        if (handler.exit_requested()) break;
      }
    }
    if (handler.exit_requested()) break;
    if (loop_.take_redraw()) handler.window_event(loop_, WindowEvent{RedrawRequested{}, {}});
    if (handler.exit_requested()) break;
    handler.about_to_wait(loop_);
    // Nothing asked for a redraw: sleep until an event comes (pads' events wake it too).
    if (!handler.exit_requested() && !loop_.redraw_pending()) {
      SDL_WaitEventTimeout(nullptr, IDLE_WAIT_MS);
    }
  }
  return {};
}

}  // namespace velmor::platform::sdl
