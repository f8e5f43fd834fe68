// The window modes on a window the test controls: what is kept across the modes, the fallbacks
// of exclusive fullscreen, the size and place of a window coming back, and the toggle's saves.
#include <gtest/gtest.h>

#include <chrono>

#include "velmor/src/app/app.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/app/window_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using platform::sdl::Fullscreen;
using platform::sdl::Position;
using platform::sdl::Size;
using platform::sdl::VideoMode;
using testing::FakeWindow;
using testing::monitor_1080;

// Each test gets a new fixture, so no mode or kept size leaks between them. The reference is bound
// from t and must stay declared after it.
class WindowModes : public ::testing::Test {
 protected:
  testing::TestApp t{std::nullopt};
  App& app = *t.app;
};

TEST_F(WindowModes, BorderlessAndBackRestoresTheWindowedSizeAndPlace) {
  FakeWindow w({1000, 600}, monitor_1080());
  w.position = {40, 30};
  app.set_window_mode(w, 1);
  EXPECT_EQ(app.fullscreen_active, 1);
  EXPECT_EQ(app.fullscreen_mode, 1);
  EXPECT_EQ(w.state, Fullscreen::borderless);
  EXPECT_FALSE(w.decorated);
  EXPECT_EQ(app.windowed_size, (Size{1000, 600}));
  EXPECT_EQ(app.windowed_position, (Position{40, 30}));

  // Cleared so that the later check proves the return asks for focus.
  w.focused = false;
  app.set_window_mode(w, 0);
  EXPECT_EQ(app.fullscreen_active, 0);
  EXPECT_EQ(w.state, Fullscreen::none);
  EXPECT_TRUE(w.decorated);
  EXPECT_EQ(w.size, (Size{1000, 600}));
  EXPECT_EQ(w.position, (Position{40, 30}));
  EXPECT_TRUE(w.focused);
  EXPECT_GT(w.redraws, 0);
  ASSERT_TRUE(app.size_restore.has_value());
  EXPECT_EQ(app.size_restore->size, (WindowSize{PhysicalSize{1000, 600}}));
  // The test holds the clock's time through t.now, so the deadline can be compared exactly.
  EXPECT_EQ(app.size_restore->deadline, *t.now + 500ms);
}

// 180 and 140 are below the minimums of 200 and 150, so nothing is kept and the return falls back
// to the fitted layout size.
TEST_F(WindowModes, ATooSmallWindowIsNotRememberedAndComesBackFitted) {
  FakeWindow w({180, 140}, monitor_1080());
  w.position = {30, 20};
  app.set_window_mode(w, 1);
  EXPECT_EQ(app.windowed_size, std::nullopt);
  app.set_window_mode(w, 0);
  // The layout's 427 x 240 at scale 3, where the window was.
  EXPECT_EQ(w.size, (Size{1281, 720}));
  // The position is remembered even though the size was refused.
  EXPECT_EQ(w.position, (Position{30, 20}));

  // An earlier remembered size stays as it was.
  FakeWindow again({180, 140}, monitor_1080());
  // The app is windowed again here, so leaving it measures the second small window and must not
  // replace this size.
  app.windowed_size = PhysicalSize{900, 500};
  app.set_window_mode(again, 2);
  app.set_window_mode(again, 0);
  EXPECT_EQ(app.windowed_size, (Size{900, 500}));
  EXPECT_EQ(again.size, (Size{900, 500}));
}

TEST_F(WindowModes, AWindowMadeFullscreenComesBackCentredOnItsMonitor) {
  platform::sdl::MonitorDetails second = monitor_1080({}, 1.5);
  // The monitor starts at x = 1920, so a centring that left out the monitor's origin would fail.
  second.position = {1920, 0};
  FakeWindow w({1920, 1080}, second);
  w.scale = 1.5;
  w.state = Fullscreen::borderless;
  // Set by hand to stand for a window that was fullscreen from the start: the branch that keeps
  // size and place has not run.
  app.fullscreen_active = 1;
  app.window_mode_pending = true;
  app.set_window_mode(w, 0);
  // 1281 x 720 fitted to 1152 x 633.6 logical pixels is 1127 x 634, 1691 x 951 physical.
  EXPECT_EQ(w.requested_sizes.back(), (Size{1691, 951}));
  // The spare room is 229 x 129 pixels. Halved in whole numbers it is 114 and 64, which puts the
  // window at 2034, 64.
  EXPECT_EQ(w.position, (Position{1920 + (1920 - 1691) / 2, (1080 - 951) / 2}));
}

TEST_F(WindowModes, SwitchingBetweenTheFullscreenModesTouchesNoKeptValue) {
  FakeWindow w({1000, 600}, monitor_1080({{{1920, 1080}, 60000, 24}}));
  w.position = {5, 6};
  app.set_window_mode(w, 1);
  // These values differ from the kept ones and 640 x 480 is large enough to be kept, so reading
  // the window again would show in the checks below.
  w.size = {640, 480};
  w.position = {70, 80};
  w.maximized = true;
  app.set_window_mode(w, 2);
  EXPECT_EQ(app.fullscreen_active, 2);
  EXPECT_EQ(app.fullscreen_mode, 2);
  EXPECT_EQ(w.state, Fullscreen::exclusive);
  app.set_window_mode(w, 1);
  EXPECT_EQ(app.windowed_size, (Size{1000, 600}));
  EXPECT_EQ(app.windowed_position, (Position{5, 6}));
  EXPECT_FALSE(app.was_maximized);
}

TEST_F(WindowModes, ExclusiveFullscreenFallsBackToBorderless) {
  // Same size as the other mode on offer but 144000 against 60000, so the first case also shows
  // which of the two is picked.
  const VideoMode hd144{{1920, 1080}, 144000, 32};
  struct Case {
    const char* what;
    std::optional<platform::sdl::MonitorDetails> monitor;
    bool refuse;
    // The fullscreen states asked of the window, in order. A refusal shows as two entries, a
    // missing mode or monitor as borderless alone.
    std::vector<Fullscreen> requests;
  };
  const std::vector<Case> cases = {
      {"a mode is taken",
       monitor_1080({{{1920, 1080}, 60000, 32}, hd144}),
       false,
       {Fullscreen::exclusive}},
      {"no video mode", monitor_1080(), false, {Fullscreen::borderless}},
      {"no monitor", std::nullopt, false, {Fullscreen::borderless}},
      {"the mode is refused",
       monitor_1080({hd144}),
       true,
       {Fullscreen::exclusive, Fullscreen::borderless}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A shared app would already be in mode 2 after the first case, and set_window_mode would
    // return at once.
    testing::TestApp fresh{std::nullopt};
    FakeWindow w({1000, 600}, c.monitor);
    w.refuse_exclusive = c.refuse;
    fresh.app->set_window_mode(w, 2);
    EXPECT_EQ(w.requests, c.requests);
    EXPECT_EQ(fresh.app->fullscreen_active, 2);
    // The fake records the mode it was asked for, so this also holds in the case where it is
    // refused.
    if (c.requests.front() == Fullscreen::exclusive) {
      EXPECT_EQ(w.modes.front(), hd144);
    }
  }
}

TEST_F(WindowModes, AMaximisedWindowComesBackMaximisedWithItsRestoredSize) {
  FakeWindow w({1000, 600}, monitor_1080());
  // Given by hand because leaving a maximised window does not measure it. The check after the
  // switch shows the value untouched.
  app.windowed_size = PhysicalSize{1000, 600};
  w.set_maximized(true);
  app.set_window_mode(w, 2);
  EXPECT_TRUE(app.was_maximized);
  EXPECT_EQ(app.windowed_size, (Size{1000, 600}));
  w.minimized = true;
  app.set_window_mode(w, 0);
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.maximized);
  EXPECT_EQ(app.size_restore, std::nullopt);
  // The return only maximises. The size checked at the end is the one the window had before it was
  // maximised.
  EXPECT_TRUE(w.requested_sizes.empty());
  w.set_maximized(false);
  EXPECT_EQ(w.size, (Size{1000, 600}));
}

TEST_F(WindowModes, APendingModeWorksTheSizeOutAfreshAndOnlyOnce) {
  FakeWindow w({1000, 600}, monitor_1080());
  // Large enough to be used, yet the pending mode must pass it over for the layout's 427 x 240 at
  // scale 3.
  app.windowed_size = PhysicalSize{700, 400};
  app.windowed_position = Position{10, 10};
  app.fullscreen_active = 1;
  w.state = Fullscreen::borderless;
  app.window_mode_pending = true;
  app.set_window_mode(w, 0);
  EXPECT_EQ(w.requested_sizes.back(), (Size{1281, 720}));
  EXPECT_FALSE(app.window_mode_pending);
  // Not pending any more: the size kept on leaving comes back, un-maximised when something
  // maximised the window meanwhile.
  app.set_window_mode(w, 1);
  // Leaving windowed mode measured the fitted window, which replaced the 700 x 400 given above.
  EXPECT_EQ(app.windowed_size, (Size{1281, 720}));
  // Changed while borderless, so was_maximized is still false and the return has to undo it.
  w.maximized = true;
  app.set_window_mode(w, 0);
  EXPECT_FALSE(w.maximized);
  EXPECT_EQ(w.requested_sizes.back(), (Size{1281, 720}));
}

TEST_F(WindowModes, TheSameModeAndNoWindowDoNothing) {
  FakeWindow w({1000, 600}, monitor_1080());
  app.set_window_mode(w, 0);
  EXPECT_TRUE(w.requests.empty());
  EXPECT_EQ(app.windowed_size, std::nullopt);
  // The test app has no window, so the overload that looks one up does nothing and the active mode
  // stays 0.
  app.set_window_mode(1);
  EXPECT_EQ(app.fullscreen_active, 0);
}

TEST(FitWindowSize, TheLayoutSizeIsFittedToTheMonitorsLogicalRoom) {
  testing::TestApp t{std::nullopt};
  // Scale 5 makes the layout 2135 x 1200. Height is the tighter limit: 633.6 / 1200 = 0.528, and
  // 2135 * 0.528 rounds to 1127.
  t.app->window_scale = 5;
  FakeWindow w({1000, 600}, monitor_1080({}, 1.5));
  w.scale = 1.5;
  // 2135 x 1200 is more than 1152 x 633.6 allows.
  EXPECT_EQ(t.app->fit_window_size(w), (LogicalSize{1127, 634}));
  // Without a monitor there is no limit, so the full layout size comes back.
  w.monitor.reset();
  EXPECT_EQ(t.app->fit_window_size(w), (LogicalSize{2135, 1200}));
}

TEST(ToggleFullscreen, SavesTheModeAndTheOldFullscreenFlag) {
  const storage::testing::ScratchFolder dir;
  // The settings path is shared by the whole process, so it is reset at the end to keep later
  // tests out of the scratch folder.
  storage::set_settings_path(dir / "settings.toml");
  testing::TestApp t{std::nullopt};
  App& app = *t.app;
  FakeWindow w({1000, 600}, monitor_1080({{{1920, 1080}, 60000, 32}}));
  app.fullscreen_mode = 2;

  app.toggle_fullscreen(&w);
  EXPECT_EQ(w.state, Fullscreen::exclusive);
  // Read back from the file, since the app's own settings would not show that they were saved.
  settings::Settings saved = settings::Settings::load_from(dir / "settings.toml");
  EXPECT_EQ(saved.window_mode, settings::WindowMode::Fullscreen);
  EXPECT_TRUE(saved.fullscreen);

  app.toggle_fullscreen(&w);
  EXPECT_EQ(w.state, Fullscreen::none);
  saved = settings::Settings::load_from(dir / "settings.toml");
  EXPECT_EQ(saved.window_mode, settings::WindowMode::Windowed);
  EXPECT_FALSE(saved.fullscreen);
  storage::set_settings_path(std::nullopt);
}

// Windowed cannot be the toggle's target, as the toggle would then have nowhere to go, so a saved
// 0 becomes 1.
TEST(WindowModesStart, TheToggleGoesToTheSavedModeWithWindowedAsBorderless) {
  for (const auto& [mode, expected] : {std::pair{settings::WindowMode::Windowed, 1},
                                       std::pair{settings::WindowMode::Borderless, 1},
                                       std::pair{settings::WindowMode::Fullscreen, 2}}) {
    settings::Settings s;
    s.window_mode = mode;
    App app(AppStart{.settings = s}, platform::host_platform());
    EXPECT_EQ(app.fullscreen_mode, expected);
    // Constructing the app enters no mode, even when a fullscreen one was saved.
    EXPECT_EQ(app.fullscreen_active, 0);
  }
}

}  // namespace
}  // namespace velmor::app
