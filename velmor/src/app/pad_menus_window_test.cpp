// The menus driven by a game controller, through the real event loop, App, window and gamepad
// input with an SDL virtual controller (a child process cannot be handed one), on an X server of
// the test's own: Home shows the pause menu, a d-pad down and confirm open the settings page,
// the next-tab trigger its second category, downs and confirm toggle "Mute" into the settings
// file, and back twice lets the title run on.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/display/window_pixels.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session.hpp"
#include "velmor/src/app/setup.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/menu_ui.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/gamepad/pad_test_support.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {
namespace pad_menus {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Plays a scripted controller session against a running App and records what it sees, for the test
// to check once the loop has ended. PadRun stands between the event loop and the App: it forwards
// the loop's calls and, after the App's own work in about_to_wait, lets script() look at the clock
// and perhaps take one small step, so that no step blocks the loop. A second thread keeps the loop
// awake meanwhile. The results start at failing values, so a script that stops early fails the
// checks it never reached.
constexpr std::uint32_t PANEL_CREAM = 0xFFDDEBF3;  // #F3EBDD as the server holds it

// The width of the cream pixels' box, 0 without any.
int cream_width(const std::vector<std::uint32_t>& pixels, int width) {
  // The starting values make an empty result recognisable: without a match most stays below least
  // and the width is 0. Both edge columns count, so cream at columns 100 and 739 gives 739 - 100 +
  // 1 = 640, whatever lies between them.
  int least = width;
  int most = -1;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] != PANEL_CREAM) continue;
    const int x = static_cast<int>(i % static_cast<std::size_t>(width));
    least = std::min(least, x);
    most = std::max(most, x);
  }
  return most < least ? 0 : most - least + 1;
}

// A file that cannot be opened reads as an empty string, so a search in it finds nothing instead
// of failing.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A controller button held for one step and let go in the next; the pads see the press when
// they poll.
struct Press {
  // For a trigger the button field is not read and stays SDL_CONTROLLER_BUTTON_INVALID.
  enum class Kind { button, trigger } kind = Kind::button;
  SDL_GameControllerButton button = SDL_CONTROLLER_BUTTON_INVALID;
};

// The handler given to the event loop in the App's place. It refers to the App without owning it,
// so the App has to outlive the run.
struct PadRun final : platform::WindowHandler {
  App& app;
  fs::path title;
  fs::path settings_file;
  std::unique_ptr<gamepad::testing::VirtualPad> pad;
  std::vector<menus::kit::LoggedItem> items;

  // The steps run in this order, except that toward_mute goes straight to page_closed when "Mute"
  // is not found, and a failed start goes straight to done.
  enum class Step {
    running,
    pause_shown,
    settings_reached,
    page_shown,
    next_tab,
    toward_mute,
    muted,
    page_closed,
    ran_on,
    resuming,
    done
  } step = Step::running;
  // When the current step or press phase began. The waits are measured from it, and both press()
  // and next() set it anew.
  Clock::time_point at = Clock::now();
  // Ends the loop even if a step never completes; the test then finds a step other than done.
  Clock::time_point give_up = Clock::now() + std::chrono::seconds(90);
  // Set from the moment a button goes down until its release has lasted long enough; empty means
  // that a new press may begin.
  std::optional<Press> held;
  bool released = false;
  int downs = 0;
  int settings_downs = 0;
  std::string path;  // the labels focused on the way

  bool booted = false;
  bool pause_in_picture = false;
  std::string focused_before_settings;
  bool page_in_picture = false;
  // A value the test cannot take for the expected page 1 if the tab step is never reached.
  std::uint8_t page_after_tab = 0xFF;
  std::string focused_before_confirm;
  bool mute_saved = false;
  bool page_gone = false;
  bool pause_gone = false;
  std::uint64_t stood_at = 0;
  bool frames_ran_on = false;

  PadRun(App& a, fs::path t, fs::path s)
      : app(a), title(std::move(t)), settings_file(std::move(s)) {}

  void resumed(platform::sdl::EventLoop& loop) override {
    app.resumed(loop);
    app.setup = SetupState::Done{};
    booted = app.boot_path(title).has_value();
    // Going to done makes exit_requested() true, so the loop ends without script() touching a menu
    // or pad that does not exist.
    if (!booted || app.menu_gui == nullptr) {
      step = Step::done;
      return;
    }
    // The controller comes after the pads' library started, as one plugged in later.
    pad = std::make_unique<gamepad::testing::VirtualPad>("Virtual pad", 0x045E, 0x028E);
    ImGui::SetCurrentContext(app.menu_gui->context());
    // The kit logs its items, with label and rectangle, into this run's own list; focused_label()
    // searches it and press() empties it.
    menus::kit::kit_context()->log = &items;
  }
  void window_event(platform::sdl::EventLoop& loop,
                    const platform::sdl::WindowEvent& event) override {
    // The ticker thread's events serve to wake the loop, so they stop here and do not reach the
    // App as window events.
    if (const auto* other = std::get_if<platform::sdl::OtherEvent>(&event.kind)) {
      if (other->type == SDL_USEREVENT) return;
    }
    app.window_event(loop, event);
  }
  void device_event(platform::sdl::EventLoop& loop,
                    const platform::sdl::DeviceEvent& event) override {
    app.device_event(loop, event);
  }
  void about_to_wait(platform::sdl::EventLoop& loop) override {
    // The App goes first, so the script judges the state this turn has left behind, and a button
    // it changes is seen by a later poll.
    app.about_to_wait(loop);
    script();
  }
  [[nodiscard]] bool exit_requested() const override {
    return step == Step::done || app.exit_requested() || Clock::now() > give_up;
  }

  [[nodiscard]] std::uint64_t frames() const { return app.session ? app.session->frame_count : 0; }
  [[nodiscard]] int cream_in_picture() const {
    const auto handle = app.presenter->window().native_handle();
    // No window handle and unreadable pixels both count as no cream, so the picture checks fail
    // rather than crash.
    if (!handle) return 0;
    const auto size = app.presenter->window().inner_size();
    const auto width = static_cast<int>(size.width);
    velmor::testing::keep_window_contents(handle->display, handle->window);
    const auto seen = velmor::testing::window_pixels(handle->display, handle->window, width,
                                                     static_cast<int>(size.height));
    return seen ? cream_width(*seen, width) : 0;
  }
  // The label of the item under the pad's focus in the last frames.
  [[nodiscard]] std::string focused_label() const {
    // ImGui knows the focused item by a number, not by its label, so the label is found by
    // position: the focus rectangle, stored relative to its window, is turned into screen
    // coordinates and its centre looked up among the logged rectangles. The search runs from the
    // newest entry back, because the log can hold several frames and older entries may describe an
    // earlier layout. The result is empty without a focus or a match.
    const ImGuiContext& g = *app.menu_gui->context();
    if (g.NavWindow == nullptr || g.NavId == 0) return "";
    const ImRect r = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
    const ImVec2 centre = r.GetCenter();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (centre.x >= it->rect[0] && centre.x <= it->rect[2] && centre.y >= it->rect[1] &&
          centre.y <= it->rect[3]) {
        return it->label;
      }
    }
    return "";
  }

  // Presses and lets go, 120 ms each; true once the press is over.
  bool press(Press p) {
    // Has to be called again on later turns until it returns true. If called on every turn, the
    // button goes down at 0 ms, up on the first call from 120 ms on, and the press is over on the
    // first call from 240 ms on. While one is under way the argument is ignored and the held press
    // is finished.
    const auto since = Clock::now() - at;
    if (!held) {
      held = p;
      released = false;
      set(p, true);
      at = Clock::now();
      return false;
    }
    if (!released) {
      if (since < milliseconds(120)) return false;
      set(*held, false);
      released = true;
      at = Clock::now();
      return false;
    }
    if (since < milliseconds(120)) return false;
    held.reset();
    // Items logged before or during the press may show the old focus or page, so the next lookup
    // starts from frames drawn afterwards.
    items.clear();
    at = Clock::now();
    return true;
  }
  void set(Press p, bool down) {
    // Only the left trigger is driven, fully pulled or at rest.
    if (p.kind == Press::Kind::trigger) {
      pad->trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, down ? 1.0F : 0.0F);
    } else {
      pad->button(p.button, down);
    }
  }
  static Press button(SDL_GameControllerButton b) { return {Press::Kind::button, b}; }
  [[nodiscard]] bool waited(milliseconds ms) const { return Clock::now() - at >= ms; }
  void next(Step s) {
    step = s;
    at = Clock::now();
  }

  // Accept is the east face button (SDL's B), back the south one (SDL's A).
  void script() {
    switch (step) {
      case Step::running:
        if (frames() < 20) return;
        if (press(button(SDL_CONTROLLER_BUTTON_GUIDE))) next(Step::pause_shown);
        return;
      case Step::pause_shown:
        if (!waited(milliseconds(700))) return;
        // The flag alone would not show that the menu was drawn, so cream pixels on the server are
        // asked for as well.
        pause_in_picture = app.ui.paused && cream_in_picture() > 0;
        next(Step::settings_reached);
        return;
      case Step::settings_reached:
        // Down until "Settings" has the focus, then confirm.
        if (!held) {
          if (!waited(milliseconds(200))) return;
          // With nothing held, the focus is read 200 ms after the last press so that new frames
          // can fill the log. Up to four downs are tried: if "Settings" is third, the readings are
          // two other labels, then "Settings", with two downs between them. After the fourth down
          // the next reading is followed by the confirm whatever it shows, and the test compares
          // the label.
          if (focused_before_settings != "Settings") {
            focused_before_settings = focused_label();
            path += focused_before_settings + " | ";
            if (focused_before_settings != "Settings" && settings_downs < 4) {
              ++settings_downs;
              (void)press(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN));
              return;
            }
          }
        } else if (held->button == SDL_CONTROLLER_BUTTON_DPAD_DOWN) {
          (void)press(*held);
          return;
        }
        if (press(button(SDL_CONTROLLER_BUTTON_B))) {
          path += "/ ";
          next(Step::page_shown);
        }
        return;
      case Step::page_shown:
        // press() restarts the clock this wait is measured from, so the trigger stays down for 900
        // ms here and not 120. The picture is judged again before each call of press(), and the
        // last judgement counts.
        if (!waited(milliseconds(900))) return;
        page_in_picture =
            (app.ui.settings_open || app.ui.options_open) && cream_in_picture() >= 640;
        if (press({Press::Kind::trigger, SDL_CONTROLLER_BUTTON_INVALID})) next(Step::next_tab);
        return;
      case Step::next_tab:
        if (!waited(milliseconds(500))) return;
        page_after_tab = app.ui.menu_page;
        next(Step::toward_mute);
        return;
      case Step::toward_mute:
        // The focus is looked at only between presses; while a down is under way its phases are
        // just carried on below.
        if (!held) {
          if (!waited(milliseconds(200))) return;
          {
            const ImGuiContext& g = *app.menu_gui->context();
            path += (g.NavWindow ? std::string(g.NavWindow->Name) : "-") + " " +
                    std::to_string(g.NavId) + " " + focused_label() + " | ";
          }
          if (focused_label() == "Mute") {
            focused_before_confirm = "Mute";
            next(Step::muted);
            return;
          }
          // After twelve downs without "Mute" the confirm is skipped. focused_before_confirm then
          // stays empty, and the test prints the path of labels.
          if (downs >= 12) {
            next(Step::page_closed);
            return;
          }
        }
        if (press(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN))) ++downs;
        return;
      case Step::muted:
        if (press(button(SDL_CONTROLLER_BUTTON_B))) next(Step::page_closed);
        return;
      case Step::page_closed:
        if (!waited(milliseconds(600))) return;
        // Read again on later turns until the line appears, so a settings file written late still
        // counts.
        if (!mute_saved) {
          mute_saved = file_text(settings_file).find("mute = true") != std::string::npos;
        }
        if (press(button(SDL_CONTROLLER_BUTTON_A))) {
          // The first back must close the page alone and leave the pause menu; the second one, in
          // the next step, closes that too.
          page_gone = !app.ui.settings_open && !app.ui.options_open && app.ui.paused;
          next(Step::ran_on);
        }
        return;
      case Step::ran_on:
        if (!waited(milliseconds(400))) return;
        if (press(button(SDL_CONTROLLER_BUTTON_A))) {
          pause_gone = !app.ui.paused;
          stood_at = frames();
          next(Step::resuming);
        }
        return;
      case Step::resuming:
        if (!waited(milliseconds(1000))) return;
        // More than five new frames within the second prove that the title runs: from 300 the
        // count must reach at least 306.
        frames_ran_on = frames() > stood_at + 5;
        next(Step::done);
        return;
      case Step::done:
        return;
    }
  }
};

// GoogleTest skips names that begin with DISABLED_ unless told otherwise, so an ordinary run gets
// to the scripted test through this one, which first makes sure of a server.
TEST(PadMenusWindow, APadOpensThePauseMenuReachesSettingsTogglesMuteAndResumes) {
  const velmor::testing::OwnDisplay display("1920x1080x24", false);
  ASSERT_FALSE(display.display().empty());
  EXPECT_TRUE(display.run_test("PadMenusWindow.DISABLED_OnTheOwnDisplay"));
}

// Run by the test above, on its display.
TEST(PadMenusWindow, DISABLED_OnTheOwnDisplay) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  const storage::testing::ScratchFolder dir;
  // Set before the App exists, so that the toggle is saved in the scratch folder; the end of the
  // test takes the path back.
  storage::set_settings_path(dir / "settings.toml");
  const base::Bytes drawing = velmor::testing::guest::draw_title_program_image();
  const velmor::testing::NcchImage image =
      velmor::testing::title_program_ncch(velmor::testing::Bytes(drawing.begin(), drawing.end()));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the App boots it.
  std::ofstream(dir / "draw.cxi", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()),
             static_cast<std::streamsize>(image.bytes.size()));
  AppStart start;
  start.args.mute = true;
  start.settings.rurodiriro = false;           // interpreted: nothing to compile first
  start.settings.hardware_rasterizer = false;  // drawn in software: no renderer, no cache
  start.args.renderer = seams::RendererChoice::opengl;
  start.data_dir = dir.path();
  start.port_mode = true;
  start.settings.show_controls = false;
  start.settings.pause_unfocused = false;
  App app(std::move(start), platform::host_platform());
  app.pads = std::make_unique<gamepad::GamepadInput>(app.settings.pad);
  PadRun run(app, dir / "draw.cxi", dir / "settings.toml");
  std::atomic<bool> ticking = true;
  // Wakes the loop about every 30 ms, so that script() keeps being called while no other event
  // arrives and its waits can run out.
  std::thread ticker([&] {
    while (ticking) {
      SDL_Event e{};
      e.type = SDL_USEREVENT;
      (void)SDL_PushEvent(&e);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  platform::sdl::SdlWindowSystem windows;
  EXPECT_TRUE(windows.run(run).has_value());
  // The thread is stopped and joined before the first ASSERT after the run: an early return with
  // it still joinable would end the process.
  ticking = false;
  ticker.join();
  ASSERT_TRUE(run.booted);
  EXPECT_EQ(run.step, PadRun::Step::done);
  EXPECT_TRUE(run.pause_in_picture);
  EXPECT_EQ(run.focused_before_settings, "Settings") << run.path;
  EXPECT_TRUE(run.page_in_picture);
  EXPECT_EQ(run.page_after_tab, 1);
  EXPECT_EQ(run.focused_before_confirm, "Mute") << run.downs << " downs: " << run.path;
  EXPECT_TRUE(run.mute_saved);
  EXPECT_TRUE(run.page_gone);
  EXPECT_TRUE(run.pause_gone);
  EXPECT_TRUE(run.frames_ran_on);
  run.pad.reset();
  app.pads.reset();
  storage::set_settings_path(std::nullopt);
  // Drops ticker events still queued, so that they do not reach whatever uses SDL next in this
  // process.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

}  // namespace pad_menus
}  // namespace
}  // namespace velmor::app
