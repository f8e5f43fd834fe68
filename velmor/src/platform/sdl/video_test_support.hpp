// For window tests: the shared test display, and SDL's video kept started for the whole test
// process. SDL 2.26 fails every other start of its X11 video after a quit ("x11 not
// available"), so the tests start it once and their own starts and quits only count.
#pragma once

#include <SDL.h>

#include <chrono>
#include <thread>

#include "testing/display/test_display.hpp"

namespace velmor::platform::sdl::testing {

[[nodiscard]] inline bool start_test_video() {
  if (!velmor::testing::use_test_display()) return false;
  static const bool started =
      SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  return started;
}

// Hands SDL the server's events until `done` holds, for at most `limit`; whether it held. A
// window manager answers requests on a window in its own time.
template <typename Done>
[[nodiscard]] bool pump_events_until(Done done,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    SDL_PumpEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmor::platform::sdl::testing
