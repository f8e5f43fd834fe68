// For window tests: the shared test display, and SDL's video kept started for the whole test
// process. SDL 2.26 fails every other start of its X11 video after a quit ("x11 not
// available"), so the tests start it once and their own starts and quits only count.
#pragma once

#include <SDL.h>

#include "testing/display/test_display.hpp"

namespace velmor::platform::sdl::testing {

[[nodiscard]] inline bool start_test_video() {
  if (!velmor::testing::use_test_display()) return false;
  static const bool started =
      SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  return started;
}

}  // namespace velmor::platform::sdl::testing
