// Each redraw of the window steps the session and presents its screens: App::update through the
// OpenGL (llvmpipe) and Vulkan (lavapipe) presenters, read back from the X server after the
// present, and through the software presenter with a test-built title.
#include "velmor/src/app/window_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "testing/display/window_pixels.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-present/src/gl/gl_presenter.hpp"
#include "velmor/src/app/screen_image.hpp"
#include "velmor/src/app/test_pattern.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

constexpr int W = 400;
constexpr int H = 480;
constexpr std::uint32_t BLACK = 0xFF000000U;

// The first pixel of the screen's picture, as the X server packs it.
std::uint32_t screen_colour(core::System& system, bool bottom) {
  const ScreenImage image = capture_screen_image(system, bottom);
  std::uint32_t px = 0;
  std::memcpy(&px, image.pixels->data(), 4);
  return px | 0xFF000000U;
}

// Stacked in a 400 x 480 window: the top screen fills the upper half, the bottom one is centred
// below it with black beside it.
std::uint32_t expected_at(int x, int y, std::uint32_t top, std::uint32_t bottom) {
  if (y < 240) return top;
  return x >= 40 && x < 360 ? bottom : BLACK;
}

class WindowFramesTest : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(platform::sdl::testing::start_test_video());
  }

  // Redraws until the window shows what `expected` says (a present may reach the server a
  // little later); the last pixels read.
  std::vector<std::uint32_t> redraw_until(const std::function<std::uint32_t(int, int)>& expected) {
    const auto handle = t.app->presenter->window().native_handle();
    EXPECT_TRUE(handle.has_value());
    if (!handle) return {};
    velmor::testing::keep_window_contents(handle->display, handle->window);
    std::vector<std::uint32_t> pixels;
    for (int tries = 0; tries < 40; ++tries) {
      t.app->update();
      auto read = velmor::testing::window_pixels(handle->display, handle->window, W, H);
      if (!read) continue;
      pixels = std::move(*read);
      bool all = true;
      for (int y = 0; y < H && all; ++y) {
        for (int x = 0; x < W && all; ++x) all = pixels[y * W + x] == expected(x, y);
      }
      if (all) break;
    }
    return pixels;
  }

  platform::sdl::EventLoop loop;
  testing::TestApp t{std::nullopt, std::chrono::steady_clock::now()};
};

TEST_F(WindowFramesTest, EachRedrawShowsTheSessionsScreensWithEitherPresenter) {
  for (const auto kind : {present::PresenterKind::opengl, present::PresenterKind::vulkan}) {
    SCOPED_TRACE(static_cast<int>(kind));
    platform::sdl::WindowAttributes a;
    a.title = "window frames test";
    a.inner_size = {W, H};
    auto made = present::Presenter::create(loop, a, kind);
    ASSERT_TRUE(made.has_value()) << made.error();
    t.app->presenter = std::move(*made);

    // Before a session: a black window.
    t.app->session.reset();
    auto pixels = redraw_until([](int, int) { return BLACK; });
    ASSERT_EQ(pixels.size(), std::size_t{W * H});
    EXPECT_EQ(pixels[0], BLACK);

    core::System& system = t.start_session(std::nullopt);
    fill_test_pattern_screen(system, false, TEST_PATTERN_TOP);
    fill_test_pattern_screen(system, true, TEST_PATTERN_BOTTOM);
    const std::uint32_t top = screen_colour(system, false);
    const std::uint32_t bottom = screen_colour(system, true);
    ASSERT_NE(top, bottom);
    pixels = redraw_until([&](int x, int y) { return expected_at(x, y, top, bottom); });
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        ASSERT_EQ(pixels[y * W + x], expected_at(x, y, top, bottom)) << x << ", " << y;
      }
    }

    // The next redraw takes the screens as they are then.
    fill_test_pattern_screen(system, false, 0x10E040);
    const std::uint32_t new_top = screen_colour(system, false);
    ASSERT_NE(new_top, top);
    pixels = redraw_until([&](int x, int y) { return expected_at(x, y, new_top, bottom); });
    EXPECT_EQ(pixels[120 * W + 200], new_top);
    EXPECT_EQ(pixels[360 * W + 200], bottom);

    t.app->session.reset();
    t.app->presenter.reset();
  }
}

TEST_F(WindowFramesTest, AResizeReachesTheOpenGlPresenterUnlessTheWindowIsBeingMinimised) {
  platform::sdl::WindowAttributes a;
  a.title = "window frames resize test";
  a.inner_size = {W, H};
  auto made = present::Presenter::create(loop, a, present::PresenterKind::opengl);
  ASSERT_TRUE(made.has_value()) << made.error();
  t.app->presenter = std::move(*made);
  const velmor::present::gl::GlPresenter& gl = *t.app->presenter->gl();
  struct Case {
    std::uint32_t width, height;
    std::uint32_t kept_width, kept_height;
  };
  const Case cases[] = {
      {640, 360, 640, 360}, {199, 500, 640, 360}, {500, 149, 640, 360}, {200, 150, 200, 150}};
  for (const Case& c : cases) {
    platform::sdl::WindowEvent event;
    event.kind = platform::sdl::Resized{c.width, c.height};
    t.app->window_event(loop, event);
    EXPECT_EQ(gl.width(), c.kept_width) << c.width << " x " << c.height;
    EXPECT_EQ(gl.height(), c.kept_height) << c.width << " x " << c.height;
  }
}

// Redraws of a window with the software presenter step the booted title: the held input reaches
// it through the HID block, and its end ends the session.
TEST_F(WindowFramesTest, RedrawsStepATitleWithTheHeldInputUntilItEnds) {
  storage::testing::ScratchFolder scratch;
  const base::Bytes code = velmor::testing::guest::pad_title_program_image();
  const std::filesystem::path dump = scratch / "pad.cxi";
  const velmor::testing::Bytes bytes =
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end())).bytes;
  std::ofstream(dump, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  platform::sdl::WindowAttributes a;
  a.title = "window frames title test";
  a.inner_size = {W, H};
  auto made = present::Presenter::create(loop, a, present::PresenterKind::software);
  ASSERT_TRUE(made.has_value()) << made.error();
  App& app = *t.app;
  app.presenter = std::move(*made);
  app.port_mode = false;
  app.setup = SetupState::Off{};
  app.args.rom = dump.string();
  app.boot_initial();
  ASSERT_TRUE(app.session);

  const auto printed = [&app](std::string_view line) {
    for (int redraw = 0; redraw < 60 && app.session; ++redraw) {
      app.update();
      if (!app.session) break;
      const std::vector<std::uint8_t>& out = app.session->system->debug_output;
      if (std::string(out.begin(), out.end()).find(line) != std::string::npos) return true;
    }
    return false;
  };
  app.held_input.press(app.held_input.keys.a, true);
  EXPECT_TRUE(printed("pad 0x00000001 "));
  app.held_input.press(app.held_input.keys.a, false);

  const testing::VelmorLines lines;
  app.held_input.press(app.held_input.keys.start, true);
  app.held_input.press(app.held_input.keys.select, true);
  EXPECT_FALSE(printed("never printed"));
  EXPECT_FALSE(app.session);
  const std::vector<std::string> logged = testing::VelmorLines::take();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "the title exited"), logged.end());
  app.presenter.reset();
}

}  // namespace
}  // namespace velmor::app
