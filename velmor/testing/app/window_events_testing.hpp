// The window handlers' test bench: SDL events pushed through the real event loop in the shared
// Xvfb to an application record over a scratch data folder, with menus that answer as a case
// says, a clock the events move on, and what the checks see afterwards.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/platform/sdl/sdl_event.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app::testing::window_events {

namespace fs = std::filesystem;
using platform::sdl::WindowEvent;
using settings::KeyCode;
using settings::LayoutSetting;

constexpr Uint32 PUSHED = 0xC0DE;

struct MenuLog {
  std::vector<decltype(WindowEvent::kind)> seen;
  int pad_clears = 0;
};

// Menus that answer as the case says and write down what they were handed.
class ScriptedMenus final : public seams::MenuUi {
 public:
  explicit ScriptedMenus(std::shared_ptr<MenuLog> log) : log_(std::move(log)) {}
  [[nodiscard]] bool has_keyboard_focus() const override { return false; }
  [[nodiscard]] bool popup_shown() const override { return false; }
  bool handle_event(const WindowEvent& event) override {
    log_->seen.push_back(event.kind);
    return consume;
  }
  [[nodiscard]] bool claims_input() const override { return claims; }
  [[nodiscard]] bool wants_pointer() const override { return false; }
  void clear_pad_navigation() override { ++log_->pad_clears; }
  void set_pad_navigation() override {}
  void queue_events(std::span<const seams::KeyTransition> /*events*/) override {}
  void focus_top_layer() override {}
  void reset_navigation() override {}
  void set_clipboard_text(std::string_view /*text*/) override {}

  bool consume = false;
  bool claims = false;

 private:
  std::shared_ptr<MenuLog> log_;
};

struct Import {
  fs::path data_dir;
  std::uint64_t title_id = 0;
  fs::path source;
};

class RecordingMods final : public seams::ModManager {
 public:
  explicit RecordingMods(std::shared_ptr<std::vector<Import>> imports)
      : imports_(std::move(imports)) {}
  std::vector<seams::ModEvent> poll() override { return {}; }
  void clear_current_install() override {}
  void start_import(const fs::path& data_dir, std::uint64_t title_id,
                    const fs::path& source) override {
    imports_->push_back({data_dir, title_id, source});
  }
  void start_link_fetch(const fs::path&, std::uint64_t, std::string) override {}
  void start_catalog_install(const fs::path&, std::uint64_t, seams::ResolvedMod,
                             std::uint64_t) override {}
  void request_catalog_page() override {}
  [[nodiscard]] const seams::ResolvedMod* open_item() const override { return nullptr; }
  void close_item() override {}
  void cancel_item_fetch() override {}
  std::string& link_input() override { return link_; }
  std::optional<std::string>& pending_removal() override { return pending_; }

 private:
  std::string link_;
  std::optional<std::string> pending_;
  std::shared_ptr<std::vector<Import>> imports_;
};

class SilentRoom final : public seams::RoomClient {
 public:
  void send_text(std::string /*text*/) override {}
  std::unique_ptr<core::RoomLink> link() override { return std::make_unique<core::RoomLink>(); }
  [[nodiscard]] bool connected() const override { return true; }
};

inline SDL_Event key(SDL_Scancode scancode, bool down, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = PUSHED;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  return e;
}

inline SDL_Event window_change(Uint8 what, Sint32 data1 = 0, Sint32 data2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = PUSHED;
  e.window.event = what;
  e.window.data1 = data1;
  e.window.data2 = data2;
  return e;
}

inline SDL_Event resized(Sint32 w, Sint32 h) {
  return window_change(SDL_WINDOWEVENT_SIZE_CHANGED, w, h);
}

inline SDL_Event focus(bool gained) {
  return window_change(gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}

// The loop takes the name and frees it.
inline SDL_Event dropped(const fs::path& path) {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.windowID = PUSHED;
  e.drop.file = SDL_strdup(path.c_str());
  return e;
}

inline SDL_Event mouse_button(Uint8 button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = PUSHED;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

// Notches away from the user; negative: towards.
inline SDL_Event wheel(float notches = 1.0F) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = PUSHED;
  e.wheel.y = static_cast<Sint32>(notches);
  e.wheel.preciseY = notches;
  return e;
}

// Pointer motion as SDL reports it: relative motion (dx, dy) with the cursor at (x, y). A
// cursor movement alone has no relative part; raw motion alone leaves the cursor where it is.
inline SDL_Event motion(Sint32 dx, Sint32 dy, Sint32 x, Sint32 y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = PUSHED;
  e.motion.xrel = dx;
  e.motion.yrel = dy;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
inline SDL_Event cursor_to(Sint32 x, Sint32 y) {
  return motion(0, 0, x, y);
}

// Moves the record's clock on, in order with the events around it (a display event, which the
// loop hands over with the pointer's).
inline SDL_Event later(std::chrono::milliseconds step) {
  SDL_Event e{};
  e.type = SDL_DISPLAYEVENT;
  e.display.display = PUSHED;
  e.display.data1 = static_cast<Sint32>(step.count());
  return e;
}

inline std::vector<SDL_Event> press(SDL_Scancode scancode, Uint16 mod = 0) {
  return {key(scancode, true, mod)};
}

// What the case's checks see of the run.
struct Seen {
  App& app;
  const MenuLog& menus;
  const std::vector<Import>& imports;
  const storage::testing::ScratchFolder& dir;
  std::chrono::steady_clock::time_point now;

  [[nodiscard]] bool saved() const { return fs::exists(dir / "settings.toml"); }
  [[nodiscard]] std::string settings_text() const {
    std::ifstream in(dir / "settings.toml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  [[nodiscard]] bool menus_saw_key(KeyCode code) const {
    for (const auto& kind : menus.seen) {
      if (const auto* k = std::get_if<platform::sdl::KeyboardInput>(&kind)) {
        if (k->key == code) return true;
      }
    }
    return false;
  }
  [[nodiscard]] std::size_t menus_saw(std::size_t index) const {
    std::size_t n = 0;
    for (const auto& kind : menus.seen) n += kind.index() == index ? 1 : 0;
    return n;
  }
};

// The loop's run of one case: the window opens, by the App's own resume or (when the resume is
// not what the case is about) with a plain presenter and no menus' GUI; events the X server
// sends the new window are dropped, the case arranges the record, and its events are queued
// with an end mark. The loop hands over the events below the pads' range before those above
// it (drops, the mark), each range in order.
struct Driver final : platform::WindowHandler {
  App& app;
  std::shared_ptr<MenuLog> log;
  std::shared_ptr<std::chrono::steady_clock::time_point> now;
  bool app_resumes = false;
  std::function<void(App&, ScriptedMenus&)> arrange;
  std::vector<SDL_Event> events;
  bool ended = false;
  std::chrono::steady_clock::time_point give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);

  Driver(App& a, std::shared_ptr<MenuLog> l,
         std::shared_ptr<std::chrono::steady_clock::time_point> clock)
      : app(a), log(std::move(l)), now(std::move(clock)) {}

  void resumed(platform::sdl::EventLoop& loop) override {
    if (app_resumes) {
      app.resumed(loop);
    } else {
      platform::sdl::WindowAttributes attributes;
      attributes.title = "window events";
      attributes.inner_size = {640, 480};
      auto made = present::Presenter::create(loop, attributes, present::PresenterKind::software);
      ASSERT_TRUE(made) << made.error();
      app.presenter = std::move(*made);
    }
    ASSERT_TRUE(app.presenter.has_value());
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // The pointer lock is the library's, not the window's: a case before may have left it on.
    SDL_SetRelativeMouseMode(SDL_FALSE);
    auto menus = std::make_unique<ScriptedMenus>(log);
    if (arrange) arrange(app, *menus);
    app.menu_ui = std::move(menus);
    for (SDL_Event& e : events) ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    SDL_Event end{};
    end.type = SDL_USEREVENT;
    ASSERT_EQ(SDL_PushEvent(&end), 1) << SDL_GetError();
  }
  void window_event(platform::sdl::EventLoop& loop, const WindowEvent& event) override {
    // Other tests' windows on the shared display take the focus now and then: only a case's own
    // focus changes reach the App.
    if (std::holds_alternative<platform::sdl::Focused>(event.kind) &&
        platform::sdl::to_sdl_event(event.native).window.windowID != PUSHED) {
      return;
    }
    if (const auto* other = std::get_if<platform::sdl::OtherEvent>(&event.kind)) {
      if (other->type == SDL_USEREVENT) {
        ended = true;
        return;
      }
      const SDL_Event e = platform::sdl::to_sdl_event(event.native);
      if (e.type == SDL_DISPLAYEVENT && e.display.display == PUSHED) {
        *now += std::chrono::milliseconds(e.display.data1);
        return;
      }
    }
    app.window_event(loop, event);
  }
  void device_event(platform::sdl::EventLoop& loop,
                    const platform::sdl::DeviceEvent& event) override {
    app.device_event(loop, event);
  }
  // No redraws: the update is not part of these runs.
  void about_to_wait(platform::sdl::EventLoop& /*loop*/) override {}
  [[nodiscard]] bool exit_requested() const override {
    return ended || app.exit_requested() || std::chrono::steady_clock::now() > give_up;
  }
};

struct Case {
  std::string name;
  std::function<void(App&, ScriptedMenus&)> arrange;
  std::vector<SDL_Event> events;
  std::function<void(const Seen&)> check;
};

class WindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  }
  void TearDown() override {
    storage::set_settings_path(std::nullopt);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  // One case on a fresh record over a scratch data folder; `before` runs before the window
  // opens, `app_resumes` opens it with the App's own resume.
  static void run_case(const Case& c, const std::function<void(App&)>& before = {}) {
    run_case(c, before, false);
  }
  static void run_case(const Case& c, const std::function<void(App&)>& before, bool app_resumes) {
    SCOPED_TRACE(c.name);
    const storage::testing::ScratchFolder dir;
    storage::set_settings_path(dir / "settings.toml");
    testing::TestApp t{dir.path(), std::chrono::steady_clock::now()};
    App& app = *t.app;
    app.args.renderer = seams::RendererChoice::software;
    auto imports = std::make_shared<std::vector<Import>>();
    app.ui.mods = std::make_unique<RecordingMods>(imports);
    if (before) before(app);
    auto log = std::make_shared<MenuLog>();
    Driver driver(app, log, t.now);
    driver.app_resumes = app_resumes;
    driver.arrange = c.arrange;
    driver.events = c.events;
    platform::sdl::SdlWindowSystem windows;
    ASSERT_TRUE(windows.run(driver).has_value());
    ASSERT_TRUE(driver.ended) << "the run did not get to its end mark";
    c.check(Seen{app, *log, *imports, dir, *t.now});
  }
};

// A running port title; the options window and menus closed.
inline void port_title(App& app) {
  app.session.emplace(core::System::create({}), fs::path{}, std::string{}, SessionStart{});
  app.session->system->image = std::make_unique<velmor::fs::GameImage>();
  app.session->system->image->header.program_id = testing::PORT_TITLE;
  app.session->is_port_title = true;
  app.session->aim.is_port_title = true;
  app.setup = SetupState::Done{};
}

inline void request_keyboard(App& app) {
  app.session->system->service_states.keyboard.request = core::services::Request{};
}

constexpr std::size_t KEY_INDEX = 4;      // KeyboardInput in WindowEvent::kind
constexpr std::size_t WHEEL_INDEX = 9;    // MouseWheel
constexpr std::size_t BUTTON_INDEX = 10;  // MouseInput

}  // namespace velmor::app::testing::window_events
