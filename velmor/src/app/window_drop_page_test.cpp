// A mod folder dropped on the window of a running title, through the real event loop, App and
// menus in the shared Xvfb: the settings page shows on "Mods" and the title stands; its
// "← Back" takes it away and the title runs on. In both menu styles.
#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/display/window_pixels.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session.hpp"
#include "velmor/src/app/setup.hpp"
#include "velmor/src/menus/settings_page/settings_page.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/platform/sdl/sdl_event.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {
namespace drop_page {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t PAGE_CREAM = 0xFFDDEBF3;  // #F3EBDD as the server holds it

// The cream pixels' box (min x, min y, max x, max y).
std::optional<std::array<int, 4>> cream_box(const std::vector<std::uint32_t>& pixels, int width,
                                            int height) {
  std::optional<std::array<int, 4>> box;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[static_cast<std::size_t>(y * width + x)] != PAGE_CREAM) continue;
      if (!box) box = std::array<int, 4>{x, y, x, y};
      (*box)[0] = std::min((*box)[0], x);
      (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x);
      (*box)[3] = std::max((*box)[3], y);
    }
  }
  return box;
}

// Where a headless frame of the page on "Mods" puts "← Back", placed by the cream box.
std::optional<std::array<int, 2>> back_button_at(int width, int height,
                                                 const std::array<int, 4>& cream) {
  UiState state;
  state.options_open = true;
  state.menu_page = 4;
  settings::Settings settings;
  velmor::testing::UiHarness page(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  for (int i = 0; i < 30; ++i) {
    page.now += 0.02;
    page.frame([&] {
      menus::SettingsPageInputs in{
          .ui = state, .settings = settings, .console_style = false, .request_redraw = {}};
      (void)menus::show_settings_page(in);
    });
  }
  ImGuiContext* before = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(page.context());
  const ImGuiWindow* window = ImGui::FindWindowByName("###qel options");
  const auto* back = page.item("\u2190 Back");
  std::optional<std::array<int, 2>> at;
  if (window != nullptr && back != nullptr) {
    const float dx = static_cast<float>(cream[0]) - 1 - window->Pos.x;
    const float dy = static_cast<float>(cream[1]) - 1 - window->Pos.y;
    at = std::array<int, 2>{static_cast<int>((back->rect[0] + back->rect[2]) / 2 + dx),
                            static_cast<int>((back->rect[1] + back->rect[3]) / 2 + dy)};
  }
  ImGui::SetCurrentContext(before);
  return at;
}

// The App's own window handling, with a script run after each of its waits; a ticking thread
// keeps the loop from waiting for events while nothing moves.
struct DropRun final : platform::WindowHandler {
  App& app;
  fs::path mod;
  enum class Step {
    running,
    dropped,
    shown,
    pressing,
    lifting,
    released,
    done
  } step = Step::running;
  Clock::time_point at = Clock::now();
  Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
  std::uint64_t stood_at = 0;
  bool page_shown = false;
  bool stood = false;
  bool back_found = false;
  bool gone = false;
  bool ran_on = false;
  std::array<int, 2> back{};
  std::string seen_text;

  fs::path title;
  bool booted = false;

  DropRun(App& a, fs::path m, fs::path t) : app(a), mod(std::move(m)), title(std::move(t)) {}

  // The window as the program opens it, then the drawing title booted as a library's entry
  // would be (in port mode past the setup, which the title would not pass).
  void resumed(platform::sdl::EventLoop& loop) override {
    app.resumed(loop);
    app.setup = SetupState::Done{};
    booted = app.boot_path(title).has_value();
    if (!booted) step = Step::done;
  }
  void window_event(platform::sdl::EventLoop& loop,
                    const platform::sdl::WindowEvent& event) override {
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
    app.about_to_wait(loop);
    script();
  }
  [[nodiscard]] bool exit_requested() const override {
    return step == Step::done || app.exit_requested() || Clock::now() > give_up;
  }

  [[nodiscard]] std::uint32_t window_id() const { return app.presenter->window().id(); }
  void push(SDL_Event e) { (void)SDL_PushEvent(&e); }
  [[nodiscard]] std::optional<std::vector<std::uint32_t>> pixels(int& width, int& height) const {
    const auto handle = app.presenter->window().native_handle();
    if (!handle) return std::nullopt;
    const auto size = app.presenter->window().inner_size();
    width = static_cast<int>(size.width);
    height = static_cast<int>(size.height);
    velmor::testing::keep_window_contents(handle->display, handle->window);
    return velmor::testing::window_pixels(handle->display, handle->window, width, height);
  }
  [[nodiscard]] std::uint64_t frames() const { return app.session ? app.session->frame_count : 0; }

  void script() {
    const auto since = Clock::now() - at;
    using std::chrono::milliseconds;
    switch (step) {
      case Step::running:
        if (frames() < 20) return;
        {
          SDL_Event e{};
          e.type = SDL_DROPFILE;
          e.drop.windowID = window_id();
          e.drop.file = SDL_strdup(mod.c_str());
          push(e);
        }
        step = Step::dropped;
        at = Clock::now();
        return;
      case Step::dropped: {
        if (since < milliseconds(900)) return;
        int w = 0;
        int h = 0;
        const auto seen = pixels(w, h);
        const auto box = seen ? cream_box(*seen, w, h) : std::nullopt;
        page_shown =
            box && (*box)[2] - (*box)[0] + 1 >= 640 && app.ui.options_open && app.ui.menu_page == 4;
        if (box) {
          if (auto b = back_button_at(w, h, *box)) {
            back = *b;
            back_found = true;
          }
        }
        stood_at = frames();
        step = Step::shown;
        at = Clock::now();
        return;
      }
      case Step::shown: {
        if (since < milliseconds(600)) return;
        stood = frames() == stood_at;
        // The pointer itself too: the GUI's back-end may read the pointer's state.
        SDL_WarpMouseInWindow(app.presenter->window().sdl_window(), back[0], back[1]);
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = window_id();
        e.motion.x = back[0];
        e.motion.y = back[1];
        push(e);
        step = Step::pressing;
        at = Clock::now();
        return;
      }
      case Step::pressing: {
        if (since < milliseconds(150)) return;
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.windowID = window_id();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = SDL_PRESSED;
        e.button.x = back[0];
        e.button.y = back[1];
        push(e);
        step = Step::lifting;
        at = Clock::now();
        return;
      }
      case Step::lifting: {
        if (since < milliseconds(300)) return;
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONUP;
        e.button.windowID = window_id();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = SDL_RELEASED;
        e.button.x = back[0];
        e.button.y = back[1];
        push(e);
        step = Step::released;
        at = Clock::now();
        return;
      }
      case Step::released: {
        if (since < milliseconds(1200)) return;
        int w = 0;
        int h = 0;
        const auto seen = pixels(w, h);
        gone = seen && !cream_box(*seen, w, h) && !app.ui.options_open;
        ran_on = frames() > stood_at + 5;
        step = Step::done;
        return;
      }
      case Step::done:
        return;
    }
  }
};

// On a server of its own: other tests on the shared one move its pointer and take its focus.
TEST(WindowDropPage, ADroppedModShowsThePageOnModsAndBackLetsTheTitleRunOn) {
  const velmor::testing::OwnDisplay display("1920x1080x24", false);
  ASSERT_FALSE(display.display().empty());
  EXPECT_TRUE(display.run_test("WindowDropPage.DISABLED_OnTheOwnDisplay"));
}

// Run by the test above, on its display.
TEST(WindowDropPage, DISABLED_OnTheOwnDisplay) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  for (const bool port : {false, true}) {
    SCOPED_TRACE(port ? "port mode" : "general mode");
    const storage::testing::ScratchFolder dir;
    storage::set_settings_path(dir / "settings.toml");
    fs::create_directories(dir / "Road Mod" / "romfs");
    std::ofstream(dir / "Road Mod" / "romfs" / "road.bin") << "road";
    const base::Bytes drawing = velmor::testing::guest::draw_title_program_image();
    const velmor::testing::NcchImage image =
        velmor::testing::title_program_ncch(velmor::testing::Bytes(drawing.begin(), drawing.end()));
    std::ofstream(dir / "draw.cxi", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()),
               static_cast<std::streamsize>(image.bytes.size()));
    AppStart start;
    start.args.mute = true;
    start.settings.rurodiriro = false;           // interpreted: nothing to compile first
    start.settings.hardware_rasterizer = false;  // drawn in software: no renderer, no cache
    start.args.renderer = seams::RendererChoice::opengl;
    start.data_dir = dir.path();
    start.port_mode = port;
    start.settings.show_controls = false;
    // Other tests' windows on the shared display take the focus: the title runs on without it.
    start.settings.pause_unfocused = false;
    App app(std::move(start), platform::host_platform());
    DropRun run(app, dir / "Road Mod", dir / "draw.cxi");
    std::atomic<bool> ticking = true;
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
    ticking = false;
    ticker.join();
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(run.step, DropRun::Step::done);
    EXPECT_TRUE(run.page_shown) << run.seen_text;
    EXPECT_TRUE(run.stood);
    EXPECT_TRUE(run.back_found);
    EXPECT_TRUE(run.gone);
    EXPECT_TRUE(run.ran_on);
    storage::set_settings_path(std::nullopt);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
}

}  // namespace drop_page
}  // namespace
}  // namespace velmor::app
