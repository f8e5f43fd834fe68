// The menu pass: its pure steps as tables, and the pass itself over a real GUI on a window in
// the shared Xvfb with windows that hand back actions.
#include "velmor/src/app/menu_pass.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/renderer/recording_renderer.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session_layout.hpp"
#include "velmor/src/app/setup.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/src/menus/menu_ui.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/src/settings/bindings.hpp"
#include "velmor/testing/app/gyro_shell_testing.hpp"
#include "velmor/testing/app/pad_shortcut_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

// Units round down and the singular wordings cover one whole unit: 119 s is still "a minute ago",
// and 3599 s is 59 minutes because 3599 / 60 drops its remainder. The pairs such as 59 and 60 or
// 172799 and 172800 stand on either side of a limit, so a comparison off by one second fails here.
TEST(MenuPassSteps, SlotAgesReadAsTheirText) {
  struct Case {
    std::chrono::seconds age;
    const char* text;
  };
  const std::vector<Case> cases = {
      {59s, "saved just now"},       {60s, "saved a minute ago"},     {119s, "saved a minute ago"},
      {120s, "saved 2 minutes ago"}, {3599s, "saved 59 minutes ago"}, {3600s, "saved an hour ago"},
      {7200s, "saved 2 hours ago"},  {86400s, "saved yesterday"},     {172799s, "saved yesterday"},
      {172800s, "saved 2 days ago"}, {-30s, "saved just now"},  // a file newer than now
  };
  for (const Case& c : cases) EXPECT_EQ(slot_age_text(c.age), c.text) << c.age.count();
}

TEST(MenuPassSteps, LayoutKindAndTopWidth) {
  const GameScreenReport pause{.valid = true, .kind = 13};
  EXPECT_EQ(effective_layout_kind(true, AUTO_LAYOUT, pause, 0), 13);
  // Ten frames without a report still give 2; the eleventh, on the next line, falls back to auto's
  // own 5.
  EXPECT_EQ(effective_layout_kind(true, AUTO_LAYOUT, std::nullopt, 10), 2);
  EXPECT_EQ(effective_layout_kind(true, AUTO_LAYOUT, std::nullopt, 11), AUTO_LAYOUT);
  EXPECT_EQ(effective_layout_kind(true, 0, pause, 0), 0);  // stacked stays stacked
  // Without a session the stored value comes back as it is, even with a valid report at hand.
  EXPECT_EQ(effective_layout_kind(false, AUTO_LAYOUT, pause, 0), AUTO_LAYOUT);

  struct Case {
    std::uint8_t shape;
    std::uint8_t kind;
    bool wide;
    float width;
  };
  // The wide flag does not act on its own: at shape 1 and kind 2 it leaves 384, while at shape 3
  // and kind 3 it brings 560 down to the wide width. A kind above auto widens shape 1 without the
  // flag.
  const std::vector<Case> cases = {
      {0, 0, false, 400.0F},          {1, 0, false, 384.0F},
      {1, 6, false, gpu::WIDE_WIDTH},  // 16:10 under a kind above auto
      {1, 2, true, 384.0F},            // 16:10 at kind 2, even wide
      {3, 3, true, gpu::WIDE_WIDTH},   // 21:9 when wide
      {3, 3, false, 560.0F},          {2, 0, false, gpu::WIDE_WIDTH},
  };
  for (const Case& c : cases) {
    // The casts to int matter for the failure message, since a stream prints std::uint8_t as a
    // character.
    EXPECT_FLOAT_EQ(layout_top_width(c.shape, c.kind, c.wide), c.width)
        << int{c.shape} << " " << int{c.kind} << " " << c.wide;
  }
}

TEST(MenuPassSteps, ControlsPanelAreasAroundTheScreens) {
  // A screen that fills the window leaves four strips of no width or height, and each falls under
  // the one pixel minimum.
  const std::vector<gpu::Rect> filling = {{0, 0, 1280, 720}};
  EXPECT_TRUE(controls_panel_areas(filling, 1280, 720).empty());

  // Screens come as position and size, areas go out as two corners. Here the right edge is 440 +
  // 400 = 840 and the lower edge 240 + 240 = 480. The strips keep to the screen's own span, so the
  // window's corners belong to no area.
  const std::vector<gpu::Rect> centred = {{440, 240, 400, 240}};
  EXPECT_EQ(
      controls_panel_areas(centred, 1280, 720),
      (std::vector<ScreenRect>{
          {0, 240, 440, 480}, {840, 240, 1280, 480}, {440, 0, 840, 240}, {440, 480, 840, 720}}));

  // A stacked pair fills the height: each keeps its sides, the top one nothing above and the
  // gap to the other below it bounded by the other.
  const std::vector<gpu::Rect> stacked = {{240, 0, 800, 480}, {320, 480, 640, 480}};
  // The upper screen ends at 480, where the lower one starts, so the area between them has no
  // height and is dropped. The lower one ends at 480 + 480 = 960, the window's height, which
  // leaves nothing below it. The sides come from 240 + 800 = 1040 and 320 + 640 = 960.
  EXPECT_EQ(
      controls_panel_areas(stacked, 1280, 960),
      (std::vector<ScreenRect>{
          {0, 0, 240, 480}, {1040, 0, 1280, 480}, {0, 480, 320, 960}, {960, 480, 1280, 960}}));
}

TEST(MenuPassSteps, TheMouseAimKeyOfTheModeInUse) {
  using input::PointerMode;
  EXPECT_EQ(mouse_aim_key(true, PointerMode::Flying), "2");
  EXPECT_EQ(mouse_aim_key(true, PointerMode::OnFoot), "3");
  EXPECT_EQ(mouse_aim_key(true, PointerMode::Released), "1");
  // Capture is settled before the mode: a mode that is still set while the mouse is not captured
  // gives the same key as Released.
  EXPECT_EQ(mouse_aim_key(false, PointerMode::Flying), "1");
  EXPECT_EQ(mouse_aim_key(false, PointerMode::OnFoot), "1");
}

TEST(MenuPassSteps, BootProgressByStage) {
  struct Case {
    std::uint8_t stage;
    std::uint64_t done;
    std::uint64_t total;
    bool importing;
    BootProgress progress;
  };
  // The same half-done compile stands at 0.675 after an import and at 0.475 without one, as the
  // copy takes up the first part of the bar. One of 4 MiB copied gives 0.02 + 0.25 * 0.43 =
  // 0.1275. A total of 0 selects the text without counts, and stage 7 shows that a stage past 3
  // reads like the last one.
  const std::vector<Case> cases = {
      {1,
       500,
       1000,
       true,
       {"Compiling Native Code Cache...", "Compiling ARMv6K & VFPv2 functions (500 / 1000)...",
        0.675F}},
      {1,
       500,
       1000,
       false,
       {"Compiling Native Code Cache...", "Compiling ARMv6K & VFPv2 functions (500 / 1000)...",
        0.475F}},
      {0, 0, 0, true, {"Importing Game Data...", "Copying ROM into app data...", 0.02F}},
      {0,
       1 << 20,
       4 << 20,
       true,
       {"Importing Game Data...", "Copying ROM into app data (1 / 4 MiB)...",
        0.02F + 0.25F * 0.43F}},
      {1,
       0,
       0,
       false,
       {"Analyzing Cinderwing: Vigilant...",
        "Discovering ARMv6K & Thumb-1 functions and jump tables...", 0.04F}},
      {2, 0, 0, false, {"Saving Code Cache...", "Writing compiled .aot cache to disk...", 0.93F}},
      {3, 0, 0, false, {"Starting Game...", "Preparing executable memory and launching...", 0.98F}},
      {7, 0, 0, false, {"Starting Game...", "Preparing executable memory and launching...", 0.98F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress.detail);
    const BootProgress got = boot_progress(c.stage, c.done, c.total, c.importing);
    EXPECT_EQ(got.heading, c.progress.heading);
    EXPECT_EQ(got.detail, c.progress.detail);
    // The fractions are worked out in float, so they are compared within rounding, unlike the
    // texts.
    EXPECT_FLOAT_EQ(got.fraction, c.progress.fraction);
  }
}

TEST(MenuPassSteps, GuestLinesAndTheHideHint) {
  using seams::DlpStage;
  EXPECT_EQ(dlp_status_line(DlpStage::asking, 0, 0).text, "Asking the host to join.");
  EXPECT_EQ(dlp_status_line(DlpStage::joined, 0, 0).text,
            "Joined. The game downloads once the host starts it.");
  // A total of 0 must give a fraction of 0 and not a division by zero. The fraction is still
  // present, which sets a download that has just begun apart from a stage without one.
  const DlpStatusLine down = dlp_status_line(DlpStage::downloading, 0, 0);
  EXPECT_EQ(down.text, "Downloading the game.");
  EXPECT_EQ(down.fraction, 0.0F);
  EXPECT_EQ(dlp_status_line(DlpStage::downloading, 3, 4).fraction, 0.75F);
  EXPECT_EQ(dlp_status_line(DlpStage::ready, 0, 0).text,
            "Ready. Waiting for the host to start the game.");
  EXPECT_EQ(dlp_status_line(DlpStage::starting, 0, 0).text, "Starting the game.");
  // The overload for a stopped session passes its reason on word for word.
  EXPECT_EQ(dlp_status_line(seams::DlpStopped{"The host left."}).text, "The host left.");

  constexpr auto PAUSE = static_cast<std::uint8_t>(gpu::LayoutKind::Pause);
  const GameScreenReport pause{.valid = true, .kind = PAUSE, .first = 0, .second = 3};
  // Default keys leave H free, which the first expectation relies on.
  settings::Keys keys;
  EXPECT_TRUE(pause_hide_hint(true, pause, false, keys));
  // The pause screen is the layout's Pause; the file screen before it (13) shows no hint, nor
  // does a held scene, the special scene (9) or a report that is not valid.
  struct HintCase {
    GameScreenReport report;
    bool shown;
  };
  // 8 is the largest second byte that still shows the hint and 9 the first that does not. The
  // FileSelect row leaves both state bytes at 0, values the pause screen would accept, so only its
  // kind can refuse it.
  const std::vector<HintCase> reports = {
      {{.valid = true, .kind = PAUSE, .first = 0, .second = 8}, true},
      {{.valid = true, .kind = static_cast<std::uint8_t>(gpu::LayoutKind::FileSelect)}, false},
      {{.valid = true, .kind = PAUSE, .first = 1, .second = 3}, false},
      {{.valid = true, .kind = PAUSE, .first = 0, .second = 9}, false},
      {{.valid = false, .kind = PAUSE, .first = 0, .second = 3}, false},
  };
  for (const HintCase& c : reports) {
    EXPECT_EQ(pause_hide_hint(true, c.report, false, keys), c.shown)
        << int(c.report.kind) << " " << int(c.report.first) << " " << int(c.report.second);
  }
  EXPECT_FALSE(pause_hide_hint(false, pause, false, keys));               // no session
  EXPECT_FALSE(pause_hide_hint(true, std::nullopt, false, keys));         // no report
  EXPECT_FALSE(pause_hide_hint(true, pause, true, keys));                 // a menu is open
  keys.set_binding(23, settings::Binding::key(settings::KeyCode::KeyH));  // the 24th slot
  EXPECT_FALSE(pause_hide_hint(true, pause, false, keys));
  // Fresh keys, so that H sits on the free camera alone. That binding is a field of its own beside
  // the numbered slots, and a search through the slots only would miss it.
  settings::Keys camera;
  camera.free_camera = settings::Binding::key(settings::KeyCode::KeyH);
  EXPECT_FALSE(pause_hide_hint(true, pause, false, camera));
}

// Windows that hand back the listed actions from the overlay layer, once, and write down the
// controls panel's areas and the cheats window's rows they were handed.
struct Recording final : seams::MenuWindows {
  // Set by a test just before a pass. The overlay call swaps in an empty list, so a second pass
  // finds nothing to carry out unless the test fills it again.
  seams::UiActions next;
  int calls = 0;
  std::vector<ScreenRect> areas;
  // Empty optional means the cheats window was not shown at all, which differs from shown with no
  // rows.
  std::optional<std::vector<CheatRow>> cheat_rows;
  std::vector<bool> hints;  // the hide hint of each frame the overlays were drawn in
  seams::UiActions show_overlays(MenuFrameInputs& frame) override {
    ++calls;
    hints.push_back(frame.bottom_screen_hint);
    return std::exchange(next, {});
  }
  seams::UiActions show_controls_page(std::span<const ScreenRect> screens,
                                      MenuFrameInputs& /*frame*/) override {
    // Copied out, because a span owns nothing and its areas need not outlive this call.
    areas.assign(screens.begin(), screens.end());
    return {};
  }
  seams::UiActions show_cheats_window(MenuFrameInputs& frame) override {
    cheat_rows = frame.cheat_rows;
    return {};
  }
  // Tests reset this between passes; otherwise a record from an earlier pass would look like a
  // fresh one.
  std::optional<MenuRecord> setup;  // the record the setup window was handed
  seams::UiActions show_setup_window(MenuFrameInputs& frame) override {
    setup = frame.menus;
    return {};
  }
};

// Gives each test a real OpenGL presenter and GUI, a started session and the recording windows.
// The menu_gui and recording pointers are borrowed: menu_ui and menu_windows own the objects, so
// neither pointer may be used once its owner is reset.
class MenuPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // Video has to run before a window can be made. A fatal failure in SetUp keeps the test body
    // from running, though TearDown still does.
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
    platform::sdl::WindowAttributes a;
    a.title = "menu pass";
    a.inner_size = {480, 320};
    auto made = present::Presenter::create(loop, a, present::PresenterKind::opengl);
    ASSERT_TRUE(made.has_value()) << made.error();
    t.app->presenter.emplace(std::move(*made));
    auto gui = menus::build_menu_ui(t.app->presenter->window());
    // The plain pointer is taken before the move, which leaves the local owner empty.
    t.app->menu_gui = gui.get();
    t.app->menu_ui = std::move(gui);
    auto windows = std::make_unique<Recording>();
    recording = windows.get();
    t.app->menu_windows = std::move(windows);
    t.start_session(std::nullopt);
  }
  // The GUI was built on the presenter's window, so it goes first and the window after it. The
  // borrowed pointer is cleared ahead of both so that it never points at a destroyed GUI.
  void TearDown() override {
    t.app->menu_gui = nullptr;
    t.app->menu_ui.reset();
    t.app->presenter.reset();
  }

  // Declared before t and therefore destroyed after it, since the presenter made from this loop
  // lives in t.app.
  platform::sdl::EventLoop loop;
  TestApp t{std::nullopt};
  Recording* recording = nullptr;
};

TEST_F(MenuPass, TheFramesActionsAreDispatchedInOrderAfterIt) {
  App& app = *t.app;
  app.ui.paused = true;
  recording->next = {action::Resume{}, action::Quit{}};
  // Both actions take effect before this call returns: Resume clears the pause and Quit raises the
  // exit flag within the same pass that handed them over.
  app.update_menus(false);
  EXPECT_EQ(recording->calls, 1);
  EXPECT_FALSE(app.ui.paused);
  EXPECT_TRUE(app.exit_requested_flag);
  // A quit the user asked for is no window failure.
  EXPECT_FALSE(app.window_failed);
  // Lowered by hand, so that a Quit carried out a second time would show in the next pass.
  app.exit_requested_flag = false;
  app.update_menus(false);  // nothing more to do
  EXPECT_EQ(recording->calls, 2);
  EXPECT_FALSE(app.exit_requested_flag);
}

// The hint follows the port title's own report of its screens: over its pause screen only, and
// never for another title, which sends none.
TEST_F(MenuPass, TheHideHintFollowsThePortTitlesScreenReport) {
  App& app = *t.app;
  struct Case {
    bool port_title;
    gpu::LayoutKind kind;
    std::uint8_t scene;
    bool shown;
  };
  const std::vector<Case> cases = {
      {true, gpu::LayoutKind::Pause, 3, true},
      {true, gpu::LayoutKind::Pause, 9, false},
      {true, gpu::LayoutKind::FileSelect, 3, false},
      {false, gpu::LayoutKind::Pause, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.port_title << " " << int(c.kind) << " " << int(c.scene));
    // The report is made from these aim fields, the last scene serving as its second state byte.
    // The fourth row has the same aim values as the first and differs only in the title, so the
    // title check alone must hold the hint back.
    app.session->is_port_title = c.port_title;
    app.session->aim.layout_kind = static_cast<std::uint8_t>(c.kind);
    app.session->aim.last_scene = c.scene;
    app.update_menus(false);
    // Calling back() on an empty vector is undefined, so the test stops here if the overlays were
    // not drawn.
    ASSERT_FALSE(recording->hints.empty());
    EXPECT_EQ(recording->hints.back(), c.shown);
  }
}

TEST_F(MenuPass, ClosingTheLastMenuResetsPadNavigationUnlessTheKeyboardIsAsked) {
  for (const bool keyboard : {false, true}) {
    SCOPED_TRACE(keyboard);
    App& app = *t.app;
    app.ui.paused = true;
    // This pass leaves the menu noted as open. The closing is the change from that to no open
    // menu, so without it the second pass would have nothing to close.
    app.update_menus(false);
    // Set only now, so that the closing pass alone decides what becomes of it.
    app.menu_gui->pad_navigation_active = true;
    if (keyboard) app.session->system->service_states.keyboard.request = core::services::Request{};
    recording->next = {action::Resume{}};
    app.update_menus(false);
    EXPECT_FALSE(app.ui.paused);
    EXPECT_FALSE(app.menu_was_open);
    // A pending keyboard request still needs the pad for navigation, so it stays active for that
    // round and is switched off in the other.
    EXPECT_EQ(app.menu_gui->pad_navigation_active, keyboard);
    app.session->system->service_states.keyboard.request.reset();
  }
}

TEST_F(MenuPass, ClosingTheLastMenuHoldsThePadsButtonsAndDropsTheGyrosMotion) {
  App& app = *t.app;
  gyro::testing::FakeHidBus bus;
  // The reader's thread ends before the bus goes, whatever the test's outcome.
  struct StopGyroFirst {
    App& app;
    gyro::testing::FakeHidBus& bus;
    ~StopGyroFirst() {
      // The stop is asked for before the bus lets go of the reader, and the reader is destroyed
      // last. As stop is declared after bus, this also runs before the bus is destroyed, even when
      // an ASSERT leaves the test early.
      if (app.gyro) app.gyro->request_stop();
      bus.release();
      app.gyro.reset();
    }
  } stop{app, bus};
  bus.add_device(testing::shell_dualsense_info());
  app.start_gyro(bus.backend());
  const testing::PadRigging rig;
  rig.install(app);  // the held-mask pad in place of the reader's
  // Waiting until the reader is parked means it has caught up with the bus, so the checks do not
  // race with its thread.
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(0, 40));  // calibrated while still
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));

  const std::uint16_t east = settings::code(settings::Button::East);
  app.ui.paused = true;
  app.update_menus(false);
  app.menu_gui->pad_navigation_active = true;
  rig.hold({east});
  // Ten turning reports arrive while the menu is open. The wait that follows makes sure the reader
  // has taken them in before the closing pass, or the zero delta below would prove nothing.
  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(59, 10));  // turned meanwhile
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  recording->next = {action::Resume{}};
  app.update_menus(false);
  EXPECT_FALSE(app.ui.paused);
  // East is still down as the menu closes, so it is noted as held; the press that worked the menu
  // is thereby told apart from a new one.
  EXPECT_EQ(app.pads->held_buttons(), std::vector<std::uint16_t>{east});
  EXPECT_EQ(app.gyro->take_delta(), (std::array<float, 2>{}));
  EXPECT_FALSE(app.menu_gui->pad_navigation_active);

  // With no menu before or after, nothing is recorded.
  rig.hold({});
  // With no button down this empties the list, so anything in it after the next pass would have
  // been put there by that pass.
  app.pads->drop_released_held_buttons();
  rig.hold({east});
  app.update_menus(false);
  EXPECT_TRUE(app.pads->held_buttons().empty());
}

TEST(MenuPassSteps, ReplayThresholdAndPosition) {
  using settings::FpsLimit;
  EXPECT_FLOAT_EQ(replay_threshold(FpsLimit::Fps60, false), 0.002F);
  EXPECT_FLOAT_EQ(replay_threshold(FpsLimit::Fps120, false), 0.002F);
  // Uncapped allows a move thirty times as large, 0.06 against 0.002, unless the caller asks to
  // keep the low threshold.
  EXPECT_FLOAT_EQ(replay_threshold(FpsLimit::Uncapped, false), 0.06F);
  EXPECT_FLOAT_EQ(replay_threshold(FpsLimit::Uncapped, true), 0.002F);
  EXPECT_FLOAT_EQ(in_between_position(0ns), 0.0F);
  // Two emulated frames last 33.42736 ms, so one of them, 16.71368 ms, lands at 0.5. The 40 ms
  // below lie past the span and are clamped to 1.
  EXPECT_NEAR(in_between_position(16'713'680ns), 0.5F, 1e-6);
  EXPECT_FLOAT_EQ(in_between_position(40ms), 1.0F);
}

TEST_F(MenuPass, AnInBetweenFrameIsReplayedWhenItsPositionOrGameFrameMoves) {
  App& app = *t.app;
  core::System& system = *app.session->system;
  auto* device = dynamic_cast<gpu::Gpu*>(&system.gpu->gpu());
  ASSERT_NE(device, nullptr);
  auto owned = std::make_unique<velmor::testing::RecordingRenderer>();
  // The reference stays valid after the move, because only ownership passes to the device and the
  // object keeps its address.
  velmor::testing::RecordingRenderer& renderer = *owned;
  device->renderer = std::move(owned);
  system.gpu->interpolating = true;
  app.game_frame_seen = 7;
  // Starts the game frame at the test's own clock, which the steps then move, so positions do not
  // depend on real time.
  app.game_frame_at = *t.now;
  constexpr double FRAME_MS = 33.42736;  // one game frame: t from 0 to 1

  struct Step {
    const char* what;
    double t;  // the time since the game frame, in game frames
    std::uint64_t game_frame;
    settings::FpsLimit limit;
    bool allow;
    bool answer;
    std::optional<double> replayed_at;  // none: no replay
    bool shown;
  };
  using settings::FpsLimit;
  // The steps build on each other and must keep their order. Distance counts from the last
  // replayed position, not the last one asked for: after 0.6, uncapped skips 0.65 (0.05 away) but
  // replays 0.7 (0.1 away), though that is only 0.05 from 0.65. A new game frame replays even at
  // the same 1.0, and a failed replay does not count, so 0.2 is tried again.
  const std::vector<Step> steps = {
      {"a first replay", 0.5, 7, FpsLimit::Fps120, true, true, 0.5, true},
      {"the same place", 0.5, 7, FpsLimit::Fps120, true, true, std::nullopt, true},
      {"within the threshold", 0.5015, 7, FpsLimit::Fps120, true, true, std::nullopt, true},
      {"past it", 0.6, 7, FpsLimit::Fps120, true, true, 0.6, true},
      {"within uncapped's", 0.65, 7, FpsLimit::Uncapped, true, true, std::nullopt, true},
      {"past uncapped's", 0.7, 7, FpsLimit::Uncapped, true, true, 0.7, true},
      {"clamped at the next frame", 3.0, 7, FpsLimit::Fps120, true, true, 1.0, true},
      {"a new game frame", 1.0, 8, FpsLimit::Fps120, true, true, 1.0, true},
      {"a failed replay", 0.2, 8, FpsLimit::Fps120, true, false, 0.2, false},
      {"after a failure", 0.2, 8, FpsLimit::Fps120, true, true, 0.2, true},
      {"not allowed", 0.5, 8, FpsLimit::Fps120, false, true, std::nullopt, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    app.settings.fps_limit = step.limit;
    app.game_frame_seen = step.game_frame;
    *t.now = app.game_frame_at + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::duration<double, std::milli>(step.t * FRAME_MS));
    renderer.replay_answer = step.answer;
    // Emptied for each step, so the count below covers this pass alone.
    renderer.replays.clear();
    app.update_menus(step.allow);
    if (step.replayed_at) {
      ASSERT_EQ(renderer.replays.size(), 1U);
      // The tolerance covers the step's time being cut to whole nanoseconds and the position being
      // a float.
      EXPECT_NEAR(renderer.replays[0], *step.replayed_at, 1e-5);
    } else {
      EXPECT_TRUE(renderer.replays.empty());
    }
    EXPECT_EQ(app.interpolated_shown, step.shown);
    // The cadence must agree with what the app shows, in the refused and failed steps too.
    EXPECT_EQ(system.cadence.show_replay, step.shown);
    if (step.shown) {
      EXPECT_EQ(app.interpolated_frame, step.game_frame);
    }
  }
  // Interpolation off: nothing replayed, nothing shown.
  system.gpu->interpolating = false;
  renderer.replays.clear();
  *t.now += 10ms;
  // Replays are allowed and the clock has moved on to about 0.8 of the game frame, so only the
  // interpolation switch can hold this one back.
  app.update_menus(true);
  EXPECT_TRUE(renderer.replays.empty());
  EXPECT_FALSE(app.interpolated_shown);
  EXPECT_FALSE(system.cadence.show_replay);
  device->renderer.reset();
}

TEST_F(MenuPass, TheControlsPanelGetsTheFreeAreasAndTheCheatsWindowItsRows) {
  App& app = *t.app;
  app.settings.show_controls = true;
  app.layout = 2;                 // the top screen alone, centred in the 480 x 320 window
  present_effective_layout(app);  // the areas follow what the presenter shows
  app.update_menus(false);
  // The expected areas are worked out from the same layout and top width the presenter uses, so
  // the test does not depend on the pixel sizes in the settings.
  const gpu::ScreenLayout layout = gpu::ScreenLayout::compute(
      480, 320, gpu::LayoutKind::TopOnly,
      layout_top_width(static_cast<std::uint8_t>(app.settings.top_shape), 2, false), false);
  const float x0 = layout.top_position[0];
  const float y0 = layout.top_position[1];
  const float x1 = x0 + layout.top_size[0];
  const float y1 = y0 + layout.top_size[1];
  std::vector<ScreenRect> want;
  // Left, right, above, below: the comparison is by order as well as by value.
  for (const ScreenRect& a : {ScreenRect{0, y0, x0, y1}, ScreenRect{x1, y0, 480, y1},
                              ScreenRect{x0, 0, x1, y0}, ScreenRect{x0, y1, x1, 320}}) {
    // Strips thinner than a pixel are left out, as where the screen reaches the window's edges.
    if (a.max_x - a.min_x >= 1 && a.max_y - a.min_y >= 1) want.push_back(a);
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(recording->areas, want);  // one pixel per point here

  // The recording keeps the last areas it was handed, so it is emptied to show that none arrive
  // while anaglyph is on.
  recording->areas.clear();
  app.settings.stereo = settings::StereoSetting::Anaglyph;
  app.update_menus(false);
  EXPECT_TRUE(recording->areas.empty());

  // Two passes have run with the cheats window closed, and neither showed it.
  EXPECT_FALSE(recording->cheat_rows);
  core::cheats::Cheat cheat;
  cheat.name = "Infinite";
  cheat.lines = {"00000000 00000001"};
  cheat.enabled = true;
  app.session->system->cheats.cheats.push_back(cheat);
  app.ui.cheats_open = true;
  app.update_menus(false);
  const CheatRow row{
      .name = "Infinite", .code = "00000000 00000001", .enabled = true, .enhancement = false};
  EXPECT_EQ(recording->cheat_rows, std::vector<CheatRow>{row});
}

TEST_F(MenuPass, StereoHandsThePresentTheSecondEyeAtTheRenderScale) {
  App& app = *t.app;
  EXPECT_FALSE(app.frame_pictures().right_eye);
  app.settings.stereo = settings::StereoSetting::SideBySide;
  // The software rasterizer stays at 1; the scale as a renderer at 2 leaves it.
  for (const std::uint32_t scale : {1U, 2U}) {
    app.session->system->gpu->scale = scale;
    const FramePictures pictures = app.frame_pictures();
    ASSERT_TRUE(pictures.right_eye);
    EXPECT_EQ(pictures.right_eye->width, scale * 400);
    EXPECT_EQ(pictures.right_eye->height, scale * 240);
    ASSERT_TRUE(pictures.right_eye->pixels);
    // Four bytes a pixel: at scale 2 that is 800 * 480 * 4 = 1536000. The size_t comes first so
    // that the product is worked out in that type.
    EXPECT_EQ(pictures.right_eye->pixels->size(), std::size_t{scale * 400} * scale * 240 * 4);
    EXPECT_EQ(pictures.top.width, scale * 400);
  }
  // Stereo stays on in the settings, yet without a session there is no second eye, and both
  // screens fall back to their unscaled sizes.
  app.session.reset();
  const FramePictures none = app.frame_pictures();
  EXPECT_EQ(std::pair(none.top.width, none.top.height), std::pair(400U, 240U));
  EXPECT_EQ(std::pair(none.bottom.width, none.bottom.height), std::pair(320U, 240U));
  EXPECT_FALSE(none.right_eye);
}

// A loop like the window system's: the redraws the window asks for, until the handler leaves.
class RedrawingLoop final : public platform::WindowSystem {
 public:
  // Only borrows the loop, which therefore has to outlive this object.
  explicit RedrawingLoop(platform::sdl::EventLoop& loop) : loop_(loop) {}
  base::Status<std::string> run(platform::WindowHandler& handler) override {
    handler.resumed(loop_);
    // The limit of 200 turns keeps a handler that never asks to leave from hanging the test; the
    // count then gives it away.
    for (turns = 0; turns < 200 && !handler.exit_requested(); ++turns) {
      SDL_PumpEvents();
      if (loop_.take_redraw()) {
        handler.window_event(loop_,
                             platform::sdl::WindowEvent{platform::sdl::RedrawRequested{}, {}});
      }
      // Asked again because the redraw just handled may have requested the exit, and a handler
      // that is leaving should not be told to wait.
      if (!handler.exit_requested()) handler.about_to_wait(loop_);
    }
    return {};
  }
  // Readable after the run: a value of 200 means that the limit was reached.
  int turns = 0;

 private:
  platform::sdl::EventLoop& loop_;
};

// Has the signature of vkBeginCommandBuffer so that it can take its place in the device's function
// table, and fails each call without touching the buffer.
VkResult refused_begin(VkCommandBuffer /*buffer*/, const VkCommandBufferBeginInfo* /*info*/) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

class FailingPresent : public velmor::testing::vulkan::VulkanTest {};

TEST_F(FailingPresent, EndsTheLoopAsAFailedRun) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  // Lines are kept from here on, and the take that follows discards older ones, so the count at
  // the end covers this run only.
  velmor::testing::keep_log_lines("velmor");
  (void)velmor::testing::take_log_lines("velmor");
  platform::sdl::EventLoop loop;
  TestApp t{std::nullopt, std::chrono::steady_clock::now()};
  App& app = *t.app;
  platform::sdl::WindowAttributes a;
  a.title = "failing present";
  a.inner_size = {320, 240};
  auto made = present::Presenter::create(loop, a, present::PresenterKind::vulkan);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_NE(made->vulkan(), nullptr);
  // Swapped in after the presenter was created, so creation has the real function and the failure
  // falls to the presents.
  made->vulkan()->device_functions().v10.vkBeginCommandBuffer = &refused_begin;
  app.presenter.emplace(std::move(*made));
  auto gui = menus::build_menu_ui(app.presenter->window());
  app.menu_gui = gui.get();
  app.menu_ui = std::move(gui);
  auto owned = std::make_unique<RedrawingLoop>(loop);
  // Taken before ownership passes to the app, to read the turns afterwards.
  RedrawingLoop& windows = *owned;
  app.platform.windows = std::move(owned);

  // The loop itself ends normally even though presenting failed; the failure is carried by
  // window_failed.
  ASSERT_TRUE(app.platform.windows->run(app).has_value());
  EXPECT_LT(windows.turns, 200);
  EXPECT_TRUE(app.exit_requested_flag);
  EXPECT_TRUE(app.window_failed);  // the run's exit code 1
  const std::vector<std::string> lines = velmor::testing::take_log_lines("velmor");
  // Exactly one line: the first failure ends the run, so it is not logged again for later frames.
  EXPECT_EQ(std::ranges::count(lines,
                               "presentation failed: begin command buffer: "
                               "ERROR_OUT_OF_HOST_MEMORY"),
            1)
      << ::testing::PrintToString(lines);
  app.menu_gui = nullptr;
  app.menu_ui.reset();
  app.presenter.reset();
}

TEST_F(MenuPass, TheSetupScreenGetsTheWorkersProgressOrTheRefusedDumpsProblem) {
  App& app = *t.app;
  app.session.reset();
  app.setup = SetupState::Off{};
  app.update_menus(false);
  EXPECT_FALSE(recording->setup);  // general mode: no setup screen

  app.setup = SetupState::Problem{qel::RomProblem{.title = "Not the game", .paragraphs = {"a"}}};
  app.file_hovered = true;
  app.location.mode = storage::StorageMode::Custom;
  app.update_menus(false);
  // Stops the test before the record is read, since reading an empty optional is undefined.
  ASSERT_TRUE(recording->setup);
  ASSERT_NE(recording->setup->rom_problem, nullptr);
  EXPECT_EQ(recording->setup->rom_problem->title, "Not the game");
  EXPECT_TRUE(recording->setup->file_hovering);
  EXPECT_FALSE(recording->setup->setup_busy);
  EXPECT_EQ(recording->setup->storage_mode, storage::StorageMode::Custom);

  // The progress is held by shared pointer, so the test's handle and the running state refer to
  // the same counters. The numbers repeat the importing row of the boot progress table: 500 of
  // 1000 gives 0.675.
  auto progress = std::make_shared<AotProgress>();
  progress->stage = 1;
  progress->done = 500;
  progress->total = 1000;
  progress->importing = true;
  app.setup = SetupState::Running{.receiver = {}, .progress = progress};
  recording->setup.reset();
  app.update_menus(false);
  ASSERT_TRUE(recording->setup);
  ASSERT_TRUE(recording->setup->setup_busy);
  EXPECT_EQ(recording->setup->setup_busy->heading, "Compiling Native Code Cache...");
  EXPECT_FLOAT_EQ(recording->setup->setup_busy->fraction, 0.675F);
  // Leaving the Problem state must also take its message off the screen.
  EXPECT_EQ(recording->setup->rom_problem, nullptr);

  app.setup = SetupState::Done{};
  recording->setup.reset();
  app.update_menus(false);
  EXPECT_FALSE(recording->setup);
}

}  // namespace
}  // namespace velmor::app
