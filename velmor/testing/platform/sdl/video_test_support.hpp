// For window tests: the shared test display, and SDL's video kept started for the whole test
// process. SDL 2.26 fails every other start of its X11 video after a quit ("x11 not
// available"), so the tests start it once and their own starts and quits only count.
#pragma once

#include <SDL.h>

#include <chrono>
#include <optional>
#include <thread>

#include "testing/display/test_display.hpp"

namespace velmor::platform::sdl::testing {

[[nodiscard]] inline bool start_test_video() {
  if (!velmor::testing::use_test_display()) return false;
  static const bool started =
      SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  return started;
}

// Hands SDL the server's events until `done` has held for `settle` in a row, for at most
// `limit`; whether it did. A window manager answers requests on a window in its own time, and
// under load the answers to an earlier request can still be on their way.
template <typename Done>
[[nodiscard]] bool pump_events_until(
    Done done, std::chrono::milliseconds limit = std::chrono::seconds(10),
    std::chrono::milliseconds settle = std::chrono::milliseconds(300)) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> held_since;
  while (true) {
    SDL_PumpEvents();
    const auto now = std::chrono::steady_clock::now();
    if (done()) {
      if (!held_since) held_since = now;
      if (now - *held_since >= settle) return true;
    } else {
      held_since.reset();
    }
    if (now - start > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmor::platform::sdl::testing
