// The overlay layer and the pause menus over headless frames: the fade clock, the toast and
// the frame rate, the console panel's size and slide, every button's action or flag in both
// styles, the slot field's range and the recompile line.
#include "velmor/src/menus/pause/pause_menus.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/overlay/menu_fade.hpp"
#include "velmor/src/menus/overlay/show_overlays.hpp"
#include "velmor/src/recompile/recompile_job.hpp"

namespace velmor::menus {
namespace {

using namespace std::chrono_literals;
using velmor::testing::UiHarness;
namespace action = app::action;

// Runs the overlay layer through headless frames with a hand-set clock and checks windows, logged
// buttons, actions and UI state. The fixture owns the harness, the state and the inputs; its frame
// method sets the time, draws once and appends the actions returned, so a test sees everything
// requested since the fixture was built. Clicks are simulated over several frames from the
// rectangle logged in the last one, so a frame showing the button has to come first. The fade and
// the recompile line are also tested directly, without the fixture.
struct Overlay {
  UiHarness ui{ImVec2(1280, 720)};
  app::UiState state;
  OverlayInputs inputs;
  int redraws = 0;
  app::seams::UiActions actions;

  // The inputs point at this object's state and the callback captures `this`, so an Overlay must
  // stay where it was built and not be copied or moved.
  Overlay() {
    inputs.ui = &state;
    inputs.game_line = "Cinderwing";
    inputs.request_redraw = [this] { ++redraws; };
  }
  void frame(double at) {
    ui.now = at;
    ui.frame([&] {
      // Actions are appended rather than replaced, so one requested in any frame of a click is
      // still there when the test looks.
      auto got = show_overlays(inputs);
      actions.insert(actions.end(), got.begin(), got.end());
    });
  }
  [[nodiscard]] ImGuiWindow* window(const char* name) const {
    // Each harness has its own context and a test may hold several, so the lookup first selects
    // this one.
    ImGui::SetCurrentContext(ui.context());
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    // ImGui keeps a window's record after it stops being drawn. Active tells whether the last
    // frame showed it, so a closed window counts as absent.
    return w != nullptr && w->Active ? w : nullptr;
  }
  // The centre of the button the kit logged under the label in the last frame.
  [[nodiscard]] ImVec2 centre(std::string_view label) const {
    const kit::LoggedItem* item = ui.item(label);
    EXPECT_NE(item, nullptr) << label;
    // An unlogged label has already failed the test above; returning here avoids reading through
    // the null pointer.
    if (item == nullptr) return {};
    // The rectangle holds left, top, right and bottom: {10, 20, 110, 50} gives (60, 35).
    return {(item->rect[0] + item->rect[2]) / 2, (item->rect[1] + item->rect[3]) / 2};
  }
  // Press and release over the button, from a frame that shows it.
  void click(std::string_view label, double& t) {
    // The position is taken once, before the mouse moves. The four frames then hover, press,
    // release and move away, and carry the caller's clock on by 0.08 s. Hovering gets its own
    // frame so that the button is under the mouse before the press.
    const ImVec2 at = centre(label);
    ui.mouse = at;
    frame(t += 0.02);
    ui.mouse_down = true;
    frame(t += 0.02);
    ui.mouse_down = false;
    frame(t += 0.02);
    // ImGui reads this position as no mouse at all, so nothing stays hovered for the next step.
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame(t += 0.02);
  }
};

TEST(MenuFade, StepsByTheGuiClockNeverPastTheTargetAndEases) {
  app::UiState state;
  UiHarness ui;
  std::vector<float> eased;
  int redraws = 0;
  // Draws one frame at time `t` and asks for the fade `calls` times within it, keeping each eased
  // value.
  const auto at = [&](double t, int calls = 1) {
    ui.now = t;
    ui.frame([&] {
      for (int i = 0; i < calls; ++i) eased.push_back(menu_fade(state, true, [&] { ++redraws; }));
    });
  };
  at(1.0);  // the first call: at the target, popped
  EXPECT_EQ(state.fade_value, 0.0F);
  EXPECT_EQ(state.menu_fade, 1.0F);
  EXPECT_EQ(state.fade_last_time, 1.0);
  EXPECT_EQ(redraws, 0);

  state.settings_open = true;  // the target is now 1
  at(2.0);                     // a one-second frame moves only 0.05 s
  // A full fade takes 0.28 s, so the capped step gives about 0.179 where the whole second would
  // have ended the fade at once.
  EXPECT_NEAR(state.fade_value, 0.05 / 0.28, 1e-5);
  EXPECT_GT(redraws, 0);
  at(2.0, 2);  // a second call in the same frame changes nothing
  EXPECT_NEAR(state.fade_value, 0.05 / 0.28, 1e-5);
  EXPECT_FLOAT_EQ(eased[eased.size() - 1], eased[eased.size() - 2]);
  // About 0.23 s of fading remain and the loop runs for 0.28 s, so the last frames check that the
  // value stops at exactly 1.
  double t = 2.0;
  while (t < 2.0 + 0.28) at(t += 0.01);
  EXPECT_EQ(state.fade_value, 1.0F);  // reached, never passed
  EXPECT_FLOAT_EQ(eased.back(), 1.0F);
  const int settled = redraws;
  at(t += 0.01);
  EXPECT_EQ(redraws, settled);  // nothing moves: no more frames asked

  state.menu_fade = 0.0F;  // the settings page's category changed: 0 to 1 in 0.16 s
  at(t += 0.04);
  at(t += 0.04);
  EXPECT_NEAR(state.menu_fade, 0.5F, 1e-4);
  at(t += 0.04);
  // The two frames add 0.09 s where 0.08 s was left, so the value has to be held at 1.
  at(t += 0.05);
  EXPECT_EQ(state.menu_fade, 1.0F);

  // Without console style the settings page does not count; the options do.
  app::UiState desktop;
  // A first call lands on its target at once, as seen at the start of this test. A value of 0
  // after one call therefore shows that the target itself is 0.
  desktop.settings_open = true;
  ui.now = t += 0.01;
  ui.frame([&] { (void)menu_fade(desktop, false, {}); });
  EXPECT_EQ(desktop.fade_value, 0.0F);

  EXPECT_FLOAT_EQ(smootherstep(0.5F), 0.5F);
  EXPECT_FLOAT_EQ(smootherstep(0.0F), 0.0F);
  EXPECT_FLOAT_EQ(smootherstep(1.0F), 1.0F);
}

TEST(Overlays, TheToastLivesTwoAndAHalfSecondsAndTheRateIsRounded) {
  struct Case {
    const char* what;
    std::chrono::milliseconds age;
    bool shown;
  };
  // The life of 2500 ms excludes its end: 2490 is shown and 2500 is gone. A negative age stands
  // for a time after now and still counts as fresh.
  const std::vector<Case> cases = {
      {"2.49 s old", 2490ms, true},
      {"2.5 s old", 2500ms, false},
      {"older", 4000ms, false},
      {"posted in the future", -3000ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Overlay o;
    // A fixed time keeps the result independent of the real clock. An age of 2490 ms puts the
    // toast at 97.51 s, one of -3000 ms at 103 s.
    const auto now = std::chrono::steady_clock::time_point(100s);
    o.inputs.now = now;
    o.state.toast = "Mouse aim: flying";
    o.state.toast_at = now - c.age;
    o.frame(0.1);
    o.frame(0.2);
    EXPECT_EQ(o.window("toast") != nullptr, c.shown);
    // An expired toast is also removed from the state, text and time together, not just left
    // undrawn.
    EXPECT_EQ(o.state.toast.has_value(), c.shown);
    EXPECT_EQ(o.state.toast_at.has_value(), c.shown);
  }

  Overlay o;
  o.inputs.show_fps = true;
  o.inputs.fps = 59.6F;
  o.inputs.fast_forward = true;
  o.frame(0.1);
  // ImGui takes a window's content size at the start of a frame from what the frame before drew,
  // so the second frame is the first with a usable width.
  o.frame(0.2);
  ImGuiWindow* fps = o.window("fps");
  ASSERT_NE(fps, nullptr);
  EXPECT_FLOAT_EQ(fps->Pos.x, 8);
  EXPECT_FLOAT_EQ(fps->Pos.y, 8);
  ImGuiWindow* fast = o.window("fast forward");
  ASSERT_NE(fast, nullptr);
  // The mark is held by its right edge, 8 from the screen's: 1280 - 8 = 1272, whatever its own
  // width.
  EXPECT_FLOAT_EQ(fast->Pos.x + fast->Size.x, 1280 - 8);
  // The label's width tells "60 fps" (six glyphs in the monospace face) from "59.6 fps".
  const float glyph = kit::text_size(kit::MONO, "0").x;
  EXPECT_NEAR(fps->ContentSize.x, 6 * glyph, 1.0);  // the toolkit rounds sizes up
}

TEST(ConsolePause, WidthSlideAndVisibilityFollowTheScreenAndTheFade) {
  struct Case {
    float screen;
    float width;
  };
  // The cases cover the three ranges: 1280 gives the full 390, 400 gives 400 - 32 = 368, and 300
  // gives 280, where 300 - 32 = 268 would be too narrow.
  for (const Case& c : {Case{1280, 390}, Case{400, 368}, Case{300, 280}}) {
    SCOPED_TRACE(c.screen);
    EXPECT_EQ(console_pause_width(c.screen), c.width);
    Overlay o;
    o.ui.display = ImVec2(c.screen, 720);
    o.state.paused = true;
    o.frame(0.1);
    o.frame(0.2);
    ImGuiWindow* w = o.window("Paused###qel paused");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, c.width);
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, c.screen / 2, 1.0);
  }
  EXPECT_FLOAT_EQ(pair_width(390 - 36), 172);
  // The offset is the full distance times the fade: 300 * 0.25 = 75 at 1280. A screen of 2000
  // still has 300 as its full distance, while one of 300 uses 120, so 120 * 0.25 = 30.
  EXPECT_FLOAT_EQ(console_pause_offset(1280, 0.25F), 75);
  EXPECT_FLOAT_EQ(console_pause_offset(300, 0.25F), 30);  // the offset's floor of 120
  EXPECT_FLOAT_EQ(console_pause_offset(2000, 1.0F), 300);

  // The pair buttons of a 390 window.
  Overlay o;
  o.state.paused = true;
  o.frame(0.1);
  o.frame(0.2);
  const kit::LoggedItem* settings = o.ui.item("Settings");
  const kit::LoggedItem* fullscreen = o.ui.item("Fullscreen");
  ASSERT_TRUE(settings && fullscreen);
  EXPECT_FLOAT_EQ(settings->rect[2] - settings->rect[0], 172);
  EXPECT_FLOAT_EQ(fullscreen->rect[0] - settings->rect[2], 10);

  // Opening the settings page slides the panel out; it is gone once the eased fade reaches
  // 0.495, and while it fades a click does nothing.
  o.state.settings_open = true;
  double t = 0.2;
  bool clicked_while_fading = false;
  // Forty steps of 0.01 s cover 0.4 s, longer than the fade of 0.28 s, so the loop sees the panel
  // both moving and gone.
  for (int i = 0; i < 40; ++i) {
    o.frame(t += 0.01);
    const float f = smootherstep(std::clamp(o.state.fade_value, 0.0F, 1.0F));
    ImGuiWindow* w = o.window("Paused###qel paused");
    if (f >= 0.495F) {
      EXPECT_EQ(w, nullptr) << f;
    } else if (w != nullptr) {
      // The toolkit puts windows on whole points.
      EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 640 - console_pause_offset(1280, f), 1.0) << f;
    }
    // The panel's visibility is 1 - 2 * f, so this picks an eased fade between 0.025 and 0.25:
    // still drawn, but already without input. The press and release take 0.001 s each to keep the
    // panel near that point.
    if (!clicked_while_fading && w != nullptr && 1 - 2 * f < 0.95F && 1 - 2 * f > 0.5F) {
      // At visibility below 0.95 the panel takes no input.
      const ImVec2 at = o.centre("Resume");
      o.ui.mouse = at;
      o.ui.mouse_down = true;
      o.frame(t += 0.001);
      o.ui.mouse_down = false;
      o.frame(t += 0.001);
      o.ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
      clicked_while_fading = true;
    }
  }
  // Without this check the empty action list below would prove nothing if no frame had fallen into
  // the range.
  EXPECT_TRUE(clicked_while_fading);
  EXPECT_TRUE(o.actions.empty());
}

TEST(DesktopPause, HiddenWhileTheOptionsAreOpen) {
  Overlay o;
  o.inputs.console_style = false;
  o.state.paused = true;
  o.frame(0.1);
  o.frame(0.2);
  EXPECT_NE(o.window("Paused"), nullptr);
  o.state.options_open = true;
  // One frame is enough here, since a window that was not drawn in the last frame counts as
  // absent.
  o.frame(0.3);
  EXPECT_EQ(o.window("Paused"), nullptr);
}

TEST(PauseMenus, EveryButtonGivesItsActionOrSetsItsFlag) {
  struct Case {
    bool console;
    const char* label;
    std::optional<app::UiAction> action;
    bool app::UiState::* flag;
  };
  // Each case expects either one action or one flag. Loading is left to the next test, because it
  // needs a slot with a description.
  const std::vector<Case> cases = {
      {true, "Resume", action::Resume{}, nullptr},
      {true, "Settings", std::nullopt, &app::UiState::settings_open},
      {true, "Fullscreen", action::ToggleFullscreen{}, nullptr},
      {true, "Save State", action::SaveState{}, nullptr},
      {true, "Reset Game", action::ResetGame{}, nullptr},
      {true, "Cheats", std::nullopt, &app::UiState::cheats_open},
      {true, "Multiplayer", std::nullopt, &app::UiState::room_open},
      {true, "Camera Image", action::ChooseCameraPicture{}, nullptr},
      {true, "Change ROM...", action::ChangeRom{}, nullptr},
      {true, "Rebuild Cache", action::RebuildCache{}, nullptr},
      {true, "Copy Report", action::CopyReport{}, nullptr},
      {true, "Quit", action::Quit{}, nullptr},
      {false, "Resume", action::Resume{}, nullptr},
      {false, "Options", std::nullopt, &app::UiState::options_open},
      {false, "Reset", action::ResetGame{}, nullptr},
      {false, "Fullscreen", action::ToggleFullscreen{}, nullptr},
      {false, "Save state", action::SaveState{}, nullptr},
      {false, "Settings", std::nullopt, &app::UiState::settings_open},
      {false, "Cheats", std::nullopt, &app::UiState::cheats_open},
      {false, "Multiplayer", std::nullopt, &app::UiState::room_open},
      {false, "Show the camera a picture", action::ChooseCameraPicture{}, nullptr},
      {false, "Copy info for a report", action::CopyReport{}, nullptr},
      {false, "Back to the library", action::LeaveGame{}, nullptr},
      {false, "Quit", action::Quit{}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.console ? "console " : "desktop ") << c.label);
    // A new overlay for each case, so no action, flag or fade carries over from the last button.
    Overlay o;
    o.inputs.console_style = c.console;
    o.state.paused = true;
    double t = 0.1;
    o.frame(t);
    o.frame(t += 0.02);
    o.click(c.label, t);
    if (c.action) {
      // Comparing the whole list also catches a click that is reported twice or brings a second
      // action with it.
      EXPECT_EQ(o.actions, (app::seams::UiActions{*c.action}));
    } else {
      EXPECT_TRUE(o.actions.empty());
    }
    for (bool app::UiState::* flag : {&app::UiState::settings_open, &app::UiState::options_open,
                                      &app::UiState::cheats_open, &app::UiState::room_open}) {
      // Console "Settings" closes the panel by its fade; every other flag stays as set.
      EXPECT_EQ(o.state.*flag, flag == c.flag);
    }
  }
}

TEST(PauseMenus, AnEmptySlotLoadsNothingAndTheFieldStaysWithinOneToNine) {
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console);
    Overlay o;
    o.inputs.console_style = console;
    o.state.paused = true;
    double t = 0.1;
    o.frame(t);
    o.frame(t += 0.02);
    // The two styles write the label differently, and the log is searched by exact label.
    const char* load = console ? "Load State" : "Load state";
    const kit::LoggedItem* item = o.ui.item(load);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->enabled);
    o.click(load, t);
    EXPECT_TRUE(o.actions.empty());

    o.inputs.slot_description = "saved a minute ago";
    o.frame(t += 0.02);
    // The item is looked up again because the log belongs to the frame just drawn.
    EXPECT_TRUE(o.ui.item(load)->enabled);
    o.click(load, t);
    EXPECT_EQ(o.actions, (app::seams::UiActions{action::LoadState{}}));

    // Typed into the field (ctrl and a click make it a text field): 12 holds at 9, 0 at 1.
    for (const auto& [typed, held] : {std::pair{"12", 9}, std::pair{"0", 1}, std::pair{"4", 4}}) {
      SCOPED_TRACE(typed);
      const ImVec2 field = o.centre("slot");
      o.ui.mouse = field;
      o.ui.ctrl = true;
      o.ui.mouse_down = true;
      o.frame(t += 0.02);
      o.ui.mouse_down = false;
      o.ui.ctrl = false;
      o.frame(t += 0.02);
      o.ui.typed = typed;
      o.frame(t += 0.02);
      // Enter commits the typed text, and the slot is compared after that.
      o.ui.enter = true;
      o.frame(t += 0.02);
      o.ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
      o.frame(t += 0.02);
      EXPECT_EQ(o.state.state_slot, held);
    }
  }
}

TEST(RecompileProgressLine, EachStatusReadsFromTheRealJob) {
  struct Case {
    recompile::RecompileStatus status;
    std::chrono::seconds elapsed;
    bool finish;
    std::string text;
    float fraction;
  };
  // Compiling fills 0.05 plus 0.9 times the share done: 3 of 10 gives 0.05 + 0.27 = 0.32. With 0
  // of 0 the share has to count as 0 rather than divide by zero. A failure fills the bar.
  const std::vector<Case> cases = {
      {recompile::Compiling{3, 10}, 65s, false, "compiling 3 of 10, 1:05", 0.05F + 0.9F * 0.3F},
      {recompile::Compiling{0, 0}, 5s, false, "compiling 0 of 0, 0:05", 0.05F},
      {recompile::Failed{"no room left"}, 600s, true, "failed, no room left, 10:00", 1.0F},
      {recompile::FindingCode{}, 0s, false, "finding the code, 0:00", 0.05F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The job is put together by hand with no compile started, so its status stays as the test
    // sets it.
    recompile::RecompileJob job;
    job.state = std::make_shared<recompile::RecompileJobState>();
    job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    // Starting in the past gives the elapsed time without waiting: 65 s reads 1:05 and 600 s reads
    // 10:00.
    job.started_at = std::chrono::steady_clock::now() - c.elapsed;
    if (c.finish) {
      job.state->finish(c.status);
    } else {
      job.state->set(c.status);
    }
    const ProgressLine line = progress_line(job);
    EXPECT_EQ(line.text, c.text);
    EXPECT_NEAR(line.fraction, c.fraction, 1e-5);

    // The bar is 220 wide and filled to the fraction.
    UiHarness ui;
    // A colour used for nothing else in this frame, so the bounds found for it are those of the
    // fill.
    constexpr ImU32 FILL = IM_COL32(200, 10, 10, 255);
    ImVec2 at;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(400, 100));
      ImGui::Begin("line", nullptr, ImGuiWindowFlags_NoDecoration);
      // Square corners make the fill's bounds match its width.
      ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0);
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, FILL);
      at = ImGui::GetCursorScreenPos();
      recompile_progress_line(job);
      ImGui::PopStyleColor();
      ImGui::PopStyleVar();
      ImGui::End();
    });
    const auto fill = ui.bounds(FILL);
    if (c.fraction > 0) {
      ASSERT_TRUE(fill);
      // The bar draws its fill inside the frame border, so that comes off both sides. Without a
      // border, 0.32 fills 220 * 0.32 = 70.4.
      const float inner = 220 - 2 * ImGui::GetStyle().FrameBorderSize;
      EXPECT_NEAR((*fill)[2] - (*fill)[0], inner * c.fraction, 1.0);
    }
  }
}

}  // namespace
}  // namespace velmor::menus
