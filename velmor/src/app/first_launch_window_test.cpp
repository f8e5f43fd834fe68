// The first-launch step on real windows: the monitor as the X server reports it decides the
// top-screen shape and the window's size.
#include <SDL.h>
#include <gtest/gtest.h>

#include "testing/display/own_display.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::app {
namespace {

using platform::sdl::Size;
using settings::TopShape;

// An application with a plain window (no presenter output) of the layout's size.
std::unique_ptr<testing::TestApp> app_with_plain_window(platform::sdl::EventLoop& loop) {
  auto t = std::make_unique<testing::TestApp>(std::nullopt);
  platform::sdl::WindowAttributes attributes;
  attributes.title = "first launch";
  attributes.inner_size = physical_size(t->app->window_size_for_layout(), 1.0);
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::software);
  EXPECT_TRUE(made) << made.error();
  if (made) t->app->presenter = std::move(*made);
  return t;
}

TEST(FirstLaunchOnARealMonitor, A16By10MonitorMakesTheWideTopScreen16By10) {
  const velmor::testing::OwnDisplay display("2560x1600x24", false);
  ASSERT_FALSE(display.display().empty());
  EXPECT_TRUE(display.run_test("FirstLaunchOnARealMonitor.DISABLED_OnA2560By1600Display"));
}

// Run by the test above, on its display.
TEST(FirstLaunchOnARealMonitor, DISABLED_OnA2560By1600Display) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const testing::VelmorLines lines;
  platform::sdl::EventLoop loop;
  auto t = app_with_plain_window(loop);
  App& app = *t->app;
  ASSERT_NE(app.window(), nullptr);
  app.settings.top_shape = TopShape::Wide16x9;
  app.apply_first_launch_defaults();
  EXPECT_EQ(app.settings.top_shape, TopShape::Wide16x10);
  EXPECT_TRUE(app.settings.qel_defaults_applied);
  EXPECT_EQ(testing::VelmorLines::take(),
            std::vector<std::string>{"first-launch QEL defaults for none (Software, 0 MiB VRAM, "
                                     "monitor 1600p): 2x (480p), window 5x, 1x AF, 60fps "
                                     "interp=false"});
  // 427 x 240 at scale 5 fits the monitor as it is. Made smaller in the middle, it grew past the
  // monitor's right edge and is moved back onto it.
  platform::sdl::Window& w = *app.window();
  EXPECT_TRUE(platform::sdl::testing::pump_events_until([&] {
    return w.inner_size() == Size{2135, 1200};
  })) << w.inner_size().width
      << " x " << w.inner_size().height;
  EXPECT_TRUE(platform::sdl::testing::pump_events_until([&] {
    const platform::sdl::Position at = w.outer_position();
    return at.x >= 0 && at.y >= 0 && at.x + 2135 <= 2560 && at.y + 1200 <= 1600;
  })) << w.outer_position().x
      << ", " << w.outer_position().y;
}

TEST(FirstLaunchOnARealMonitor, A16By9MonitorKeepsTheShape) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video());
  platform::sdl::EventLoop loop;
  for (const TopShape shape : {TopShape::Wide16x9, TopShape::Console}) {
    auto t = app_with_plain_window(loop);
    App& app = *t->app;
    ASSERT_NE(app.window(), nullptr);
    app.settings.top_shape = shape;
    app.apply_first_launch_defaults();
    EXPECT_EQ(app.settings.top_shape, shape);
    EXPECT_EQ(app.settings.scale, 3U);
  }
}

}  // namespace
}  // namespace velmor::app
