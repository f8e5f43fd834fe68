// Pointer capture on a real window in the shared Xvfb: the grab and the cursor's visibility.
#include "velmor/src/app/input/pointer_mode.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include "velmor/src/platform/sdl/window.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::app::input {
namespace {

using platform::sdl::CursorGrab;

TEST(PointerMode, CapturingLocksAndHidesReleasingFreesAndShows) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  SDL_Window* sdl = SDL_CreateWindow("pointer mode test", 1500, 20, 320, 240, SDL_WINDOW_SHOWN);
  ASSERT_NE(sdl, nullptr) << SDL_GetError();
  bool redraw = false;
  platform::sdl::Window window(sdl, redraw);
  HeldInput held;

  set_pointer_mode(held, PointerMode::OnFoot, &window, false);
  EXPECT_EQ(window.cursor_grab(), CursorGrab::locked);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_TRUE(held.captured);

  // While the cursor's own positions steer, a lock would stop them.
  set_pointer_mode(held, PointerMode::Flying, &window, true);
  EXPECT_EQ(window.cursor_grab(), CursorGrab::none);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_EQ(held.pointer_mode, PointerMode::Flying);

  set_pointer_mode(held, PointerMode::Flying, &window, false);
  EXPECT_EQ(window.cursor_grab(), CursorGrab::locked);
  set_pointer_mode(held, PointerMode::Released, &window, false);
  EXPECT_EQ(window.cursor_grab(), CursorGrab::none);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  EXPECT_FALSE(held.captured);
}

}  // namespace
}  // namespace velmor::app::input
