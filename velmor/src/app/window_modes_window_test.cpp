// The window modes on a real window managed by openbox, in an X server of the test's own: a
// window manager on the shared one would move and decorate the windows of every other test.
// Without one, fullscreen and maximising change only the library's flags.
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

using platform::sdl::Fullscreen;
using platform::sdl::Position;
using platform::sdl::Size;
using platform::sdl::testing::pump_events_until;

constexpr Size MONITOR{1920, 1080};

TEST(WindowModesUnderAWindowManager, KeepTheWindowedSizePlaceAndMaximisedState) {
  const velmor::testing::OwnDisplay display("1920x1080x24", true);
  ASSERT_FALSE(display.display().empty());
  EXPECT_TRUE(display.run_test("WindowModesUnderAWindowManager.DISABLED_OnTheOwnDisplay"));
}

// Run by the test above, on its display.
TEST(WindowModesUnderAWindowManager, DISABLED_OnTheOwnDisplay) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const storage::testing::ScratchFolder dir;
  storage::set_settings_path(dir / "settings.toml");
  platform::sdl::EventLoop loop;
  platform::sdl::WindowAttributes attributes;
  attributes.title = "window modes";
  attributes.inner_size = {800, 480};
  attributes.min_inner_size = Size{320, 240};
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::software);
  ASSERT_TRUE(made) << made.error();
  testing::TestApp t{std::nullopt};
  App& app = *t.app;
  app.presenter = std::move(*made);
  platform::sdl::Window& w = *app.window();

  const Position place{100, 80};
  w.set_outer_position(place);
  ASSERT_TRUE(pump_events_until([&] { return w.outer_position() == place && w.is_decorated(); }));
  const Size size = w.inner_size();
  ASSERT_EQ(size, (Size{800, 480}));

  // Windowed, borderless, windowed.
  app.set_window_mode(1);
  EXPECT_TRUE(pump_events_until([&] { return w.inner_size() == MONITOR; }));
  EXPECT_EQ(w.fullscreen(), Fullscreen::borderless);
  app.set_window_mode(0);
  EXPECT_TRUE(pump_events_until([&] {
    return w.inner_size() == size && w.outer_position() == place;
  })) << w.inner_size().width
      << " x " << w.inner_size().height << " at " << w.outer_position().x << ", "
      << w.outer_position().y;
  EXPECT_EQ(w.fullscreen(), Fullscreen::none);
  EXPECT_TRUE(w.is_decorated());

  // Maximised, exclusive fullscreen, maximised again; the size before maximising comes back.
  w.set_maximized(true);
  ASSERT_TRUE(pump_events_until([&] { return w.is_maximized() && w.inner_size() != size; }));
  app.set_window_mode(2);
  EXPECT_TRUE(pump_events_until([&] { return w.inner_size() == MONITOR; }));
  EXPECT_NE(w.fullscreen(), Fullscreen::none);
  app.set_window_mode(0);
  EXPECT_TRUE(pump_events_until([&] { return w.is_maximized() && w.inner_size() != MONITOR; }));
  EXPECT_EQ(w.fullscreen(), Fullscreen::none);
  w.set_maximized(false);
  EXPECT_TRUE(pump_events_until([&] { return !w.is_maximized() && w.inner_size() == size; }))
      << w.inner_size().width << " x " << w.inner_size().height;
  EXPECT_EQ(app.windowed_size, size);

  // The toggle to exclusive fullscreen and back, each saved.
  app.fullscreen_mode = 2;
  app.toggle_fullscreen();
  EXPECT_TRUE(pump_events_until([&] { return w.inner_size() == MONITOR; }));
  settings::Settings saved = settings::Settings::load_from(dir / "settings.toml");
  EXPECT_EQ(saved.window_mode, settings::WindowMode::Fullscreen);
  EXPECT_TRUE(saved.fullscreen);
  app.toggle_fullscreen();
  EXPECT_TRUE(pump_events_until([&] { return w.inner_size() == size; }));
  saved = settings::Settings::load_from(dir / "settings.toml");
  EXPECT_EQ(saved.window_mode, settings::WindowMode::Windowed);
  EXPECT_FALSE(saved.fullscreen);
  storage::set_settings_path(std::nullopt);
}

// On the shared display: the window's creation applies the saved mode and the first launch's
// defaults, and leaves the first return to windowed mode to fit the window afresh.
TEST(WindowModesAtStart, AWindowOpenedBorderlessIsFittedOnItsFirstReturn) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video());
  platform::sdl::EventLoop loop;
  settings::Settings saved;
  saved.window_mode = settings::WindowMode::Borderless;
  AppStart start{.settings = saved, .first_launch_defaults = true};
  start.args.renderer = seams::RendererChoice::software;
  App app(std::move(start), platform::host_platform());
  app.resumed(loop);
  ASSERT_NE(app.window(), nullptr);
  EXPECT_EQ(app.fullscreen_active, 1);
  EXPECT_EQ(app.window()->fullscreen(), Fullscreen::borderless);
  EXPECT_TRUE(app.window_mode_pending);
  EXPECT_FALSE(app.first_launch_defaults);
  EXPECT_TRUE(app.settings.qel_defaults_applied);
}

}  // namespace
}  // namespace velmor::app
