// Settings applied to a real window: on the shared display, and under a window manager on a
// display of the test's own for the maximised state.
#include <SDL.h>
#include <gtest/gtest.h>

#include "testing/display/own_display.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

using platform::sdl::Size;
using platform::sdl::testing::pump_events_until;

// Opens real SDL windows through a presenter, changes the app's settings in memory, calls
// apply_settings and compares what SDL and the presenter then report. The tests that open a window
// point the settings file into a scratch folder before the app exists and clear that path at the
// end. Window changes reach SDL as events, so sizes are polled while events are pumped instead of
// being read once. The maximised case is split in two: one test starts a display of its own and
// runs the disabled test there.
Size sdl_inner_size(const platform::sdl::Window& window) {
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(window.sdl_window(), &width, &height);
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// A windowed app with a plain window of 800 x 480.
void open_window(App& app, platform::sdl::EventLoop& loop) {
  platform::sdl::WindowAttributes attributes;
  attributes.title = "applied settings";
  attributes.inner_size = {800, 480};
  attributes.min_inner_size = Size{320, 240};
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::software);
  // ASSERT_TRUE leaves this helper alone, not the calling test, so a caller that goes on to use
  // the window has to check for itself that there is one.
  ASSERT_TRUE(made) << made.error();
  app.presenter = std::move(*made);
}

void side_by_side_at_two(settings::Settings& s) {
  s.scale = 2;
  s.layout = settings::LayoutSetting::SideBySide;
  s.top_shape = settings::TopShape::Console;
}

TEST(AppliedSettingsWindow, ScaleTwoSideBySideConsoleGives1440By480) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video());
  const storage::testing::ScratchFolder dir;
  storage::set_settings_path(dir / "settings.toml");
  platform::sdl::EventLoop loop;
  testing::TestApp t{std::nullopt};
  App& app = *t.app;
  open_window(app, loop);
  ASSERT_NE(app.window(), nullptr);
  side_by_side_at_two(app.settings);
  app.apply_settings();
  // At scale 2 the 400 x 240 and 320 x 240 screens become 800 x 480 and 640 x 480; side by side
  // that is 800 + 640 = 1440 wide and 480 high.
  EXPECT_TRUE(pump_events_until([&] { return sdl_inner_size(*app.window()) == Size{1440, 480}; }))
      << sdl_inner_size(*app.window()).width << " x " << sdl_inner_size(*app.window()).height;
  storage::set_settings_path(std::nullopt);
}

TEST(AppliedSettingsWindow, AnOpenGlPresenterGetsTheScreenOptionsAndTheLayout) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video());
  const storage::testing::ScratchFolder dir;
  storage::set_settings_path(dir / "settings.toml");
  platform::sdl::EventLoop loop;
  testing::TestApp t{std::nullopt};
  App& app = *t.app;
  platform::sdl::WindowAttributes attributes;
  attributes.title = "applied settings";
  attributes.inner_size = {800, 480};
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::opengl);
  ASSERT_TRUE(made) << made.error();
  app.presenter = std::move(*made);
  app.settings.top_shape = settings::TopShape::Wide21x9;
  app.settings.filter = settings::ScreenFilter::Pixels;
  app.settings.integer_scale = true;
  app.settings.swap_eyes = true;
  app.settings.stereo = settings::StereoSetting::Anaglyph;
  app.settings.layout = settings::LayoutSetting::LargeTop;
  app.apply_settings();
  const auto display = app.presenter->display();
  ASSERT_TRUE(display);
  // A 21:9 picture of 240 lines is 240 * 21 / 9 = 560 wide.
  EXPECT_FLOAT_EQ(display->top_width, 560.0F);
  // The presenter reports these choices as plain numbers, so the mapping is pinned here: Pixels
  // gives 2, and below Anaglyph gives 1 and LargeTop 4.
  EXPECT_EQ(display->filter, 2);
  EXPECT_TRUE(display->integer_scale);
  EXPECT_TRUE(display->swap_eyes);
  EXPECT_EQ(display->stereo_mode, 1);
  EXPECT_EQ(app.presenter->layout_kind(), 4);
  storage::set_settings_path(std::nullopt);
}

TEST(AppliedSettingsWindow, AMaximisedWindowKeepsItsSize) {
  const velmor::testing::OwnDisplay display("1920x1080x24", true);
  ASSERT_FALSE(display.display().empty());
  // GoogleTest passes over names starting with DISABLED_ in a normal run, which keeps the other
  // test off the shared display; renaming it means changing this string too.
  EXPECT_TRUE(display.run_test("AppliedSettingsWindow.DISABLED_MaximisedOnTheOwnDisplay"));
}

// Run by the test above, on its display.
TEST(AppliedSettingsWindow, DISABLED_MaximisedOnTheOwnDisplay) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const storage::testing::ScratchFolder dir;
  storage::set_settings_path(dir / "settings.toml");
  platform::sdl::EventLoop loop;
  testing::TestApp t{std::nullopt};
  App& app = *t.app;
  open_window(app, loop);
  platform::sdl::Window& w = *app.window();
  w.set_maximized(true);
  // The maximised flag and the new size may arrive in separate events. Waiting for both keeps the
  // line below from recording the old width of 800 as the maximised size.
  ASSERT_TRUE(pump_events_until([&] { return w.is_maximized() && w.inner_size().width > 800; }));
  const Size maximised = sdl_inner_size(w);
  side_by_side_at_two(app.settings);
  app.apply_settings();
  EXPECT_EQ(app.window_scale, 2U);
  EXPECT_TRUE(pump_events_until([&] { return w.is_maximized() && sdl_inner_size(w) == maximised; }))
      << sdl_inner_size(w).width << " x " << sdl_inner_size(w).height;
  storage::set_settings_path(std::nullopt);
}

}  // namespace
}  // namespace velmor::app
