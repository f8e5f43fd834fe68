// The program's window, each in an X server of its own: its opening and closing, the
// presenters, monitors, keys and clicks, icons, the titles it boots and the setup window.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/display/window_pixels.hpp"
#include "testing/fixtures/artwork_fixture.hpp"
#include "testing/pictures/pictures.hpp"
#include "velmor-gpu/src/pack/png_read.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-main/testing/program_test_support.hpp"

namespace velmor::main {
namespace {

TEST(ProgramWindow, OpensItsNamedWindowAndEndsWellOnSigterm) {
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_software") / "data";
  const Started run =
      start_program({"--renderer", "software", "--mute", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the none backend\n"));
  const std::string props = output_of({"xprop", "-display", display, "-name",
                                       "Cinderwing: Vigilant Rurodiriro", "WM_CLASS", "WM_NAME"});
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"Window Class\", \"Window Class\""), std::string::npos)
      << props;
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// The pattern's window for about 600 frames at the default log level: the log holds only a
// few lines after the start, none of them repeated as the frames go.
TEST(ProgramWindow, ThePatternsRunLogsAFewLinesAfterTheStart) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_quiet_log") / "data";
  const Started run =
      start_program({"--test-pattern", "--mute", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the "));
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  // Ten seconds of frames, 600 at the pattern's rate.
  ::sleep(10);
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  const auto lines = log_lines_after(ran.err, " velmor: presenting with the ");
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_LT(lines.size(), 20U) << all;
  const auto [times, line] = most_repeated(lines);
  EXPECT_LE(times, 3U) << line << "\n" << all;
}

TEST(ProgramWindow, EachPresenterStartsAndVulkanFallsBackToOpenGl) {
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const std::string fallback =
      "warning velmor: could not start the Vulkan backend, creating the "
      "instance: ";
  // The loader finds no driver there, so no instance can be made.
  const std::vector<std::string> no_vulkan = {"VK_DRIVER_FILES=/nonexistent.json"};
  struct Case {
    std::string renderer;
    std::vector<std::string> env;
    std::string backend;
  };
  const Case cases[] = {
      {"gl", {}, "opengl"}, {"vulkan", {}, "vulkan"}, {"vulkan", no_vulkan, "opengl"}};
  for (const auto& c : cases) {
    const fs::path data = scratch("window_" + c.renderer + c.backend) / "data";
    bool presenting = false;
    Ran ran;
    // The leak checker's own thread once crashed while it stopped the run's threads at exit (the
    // run's status then is the checker's): such a run is made again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Started run = start_program(
          {"--renderer", c.renderer, "--mute", "--data", data.string()}, c.env, display);
      presenting =
          wait_for_message(run, " velmor: presenting with the " + c.backend + " backend\n");
      (void)::kill(run.pid, SIGTERM);  // the run may have ended on its own
      ran = finish(run);
      if (ran.err.find("LeakSanitizer has encountered a fatal error") == std::string::npos) break;
    }
    ASSERT_TRUE(presenting) << c.renderer << " " << c.backend << "\n" << ran.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const bool fell_back = c.renderer == "vulkan" && c.backend == "opengl";
    EXPECT_EQ(ran.err.find(fallback) != std::string::npos, fell_back) << ran.err;
  }
}

// On an X server of its own: windows of other tests on the shared one take the keyboard focus.
TEST(ProgramWindow, F9FromTheKeyboardWalksTheSavedLayoutBackToAuto) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_f9") / "data";
  const Started run =
      start_program({"--renderer", "software", "--mute", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the none backend\n"));
  const auto xdotool = [&display](std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "DISPLAY=" + display, "xdotool"});
    return output_of(std::move(args));
  };
  std::string id = xdotool({"search", "--sync", "--all", "--pid", std::to_string(run.pid), "--name",
                            "Cinderwing: Vigilant Rurodiriro"});
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());
  (void)xdotool({"windowfocus", "--sync", id});
  for (const std::string layout :
       {"top_only", "large_top", "side_by_side", "stacked", "bottom_only", "auto"}) {
    (void)xdotool({"key", "--window", id, "F9"});
    EXPECT_TRUE(wait_for_file_text(data / "settings.toml", "layout = \"" + layout + "\"\n"))
        << layout << "\n"
        << read_file(data / "settings.toml");
  }
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// A first launch on a 1024 x 600 monitor with no window manager to move the window: it opens
// wholly on the monitor, and so is it after each layout F9 walks to.
TEST(ProgramWindow, OnASmallMonitorTheWindowOpensOnItAndStaysThere) {
  constexpr long MONITOR_WIDTH = 1024;
  constexpr long MONITOR_HEIGHT = 600;
  const velmor::testing::OwnDisplay own("1024x600x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_small_monitor") / "data";
  const Started run =
      start_program({"--renderer", "software", "--mute", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: first-launch QEL defaults for "));
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  // Sizes change as the server gets to them: each check waits a little for the window to fit.
  const auto on_monitor = [&](const std::string& when) {
    Geometry g;
    bool on = false;
    for (int i = 0; i < 80 && !on; ++i) {
      g = geometry_of(display, id);
      on = g.width > 0 && g.height > 0 && g.x >= 0 && g.y >= 0 && g.x + g.width <= MONITOR_WIDTH &&
           g.y + g.height <= MONITOR_HEIGHT;
      if (!on) ::usleep(25'000);
    }
    EXPECT_TRUE(on) << when << ": " << g.width << " x " << g.height << " at (" << g.x << ", " << g.y
                    << ")";
  };
  on_monitor("opened");
  for (const std::string layout :
       {"top_only", "large_top", "side_by_side", "stacked", "bottom_only"}) {
    (void)xdotool_on(display, {"key", "--window", id, "F9"});
    EXPECT_TRUE(wait_for_file_text(data / "settings.toml", "layout = \"" + layout + "\"\n"))
        << layout;
    on_monitor(layout);
  }
  // Moved into the corner, the window grows (the bottom screen alone is narrower than auto): it
  // is moved back onto the monitor.
  const Geometry g = geometry_of(display, id);
  (void)xdotool_on(display, {"windowmove", "--sync", id, std::to_string(MONITOR_WIDTH - g.width),
                             std::to_string(MONITOR_HEIGHT - g.height)});
  (void)xdotool_on(display, {"key", "--window", id, "F9"});
  EXPECT_TRUE(wait_for_file_text(data / "settings.toml", "layout = \"auto\"\n"));
  for (int i = 0; i < 80 && geometry_of(display, id).width == g.width; ++i) ::usleep(25'000);
  on_monitor("auto, grown in the corner");
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// Under a window manager on a 1920 x 1080 monitor, with either presenter: F9 to the large-top
// layout makes the window nine tenths of the monitor wide, and its frame, borders included,
// still lies wholly on the monitor.
TEST(ProgramWindow, ALayoutChangeKeepsTheFrameOnTheMonitor) {
  constexpr long MONITOR_WIDTH = 1920;
  constexpr long MONITOR_HEIGHT = 1080;
  const velmor::testing::OwnDisplay own("1920x1080x24", true);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  for (const std::string renderer : {"gl", "vulkan"}) {
    SCOPED_TRACE(renderer);
    const fs::path data = scratch("window_frame_" + renderer) / "data";
    const Started run =
        start_program({"--renderer", renderer, "--mute", "--data", data.string()}, {}, display);
    ASSERT_TRUE(wait_for_message(run, " velmor: first-launch QEL defaults for "));
    const std::string id = program_window(display, run, "Cinderwing");
    ASSERT_FALSE(id.empty());
    (void)xdotool_on(display, {"windowfocus", "--sync", id});
    // The frame's left, right, top and bottom, as the window manager gives them.
    std::array<long, 4> frame{};
    const std::string extents =
        output_of({"xprop", "-display", display, "-id", id, "_NET_FRAME_EXTENTS"});
    ASSERT_EQ(std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %ld, %ld, %ld, %ld",
                          &frame[0], &frame[1], &frame[2], &frame[3]),
              4)
        << extents;
    for (const std::string layout : {"top_only", "large_top"}) {
      (void)xdotool_on(display, {"key", "--window", id, "F9"});
      EXPECT_TRUE(wait_for_file_text(data / "settings.toml", "layout = \"" + layout + "\"\n"))
          << layout;
    }
    Geometry g;
    bool on = false;
    for (int i = 0; i < 80 && !on; ++i) {
      g = geometry_of(display, id);
      on = g.width == 1728 && g.x - frame[0] >= 0 && g.y - frame[2] >= 0 &&
           g.x + g.width + frame[1] <= MONITOR_WIDTH && g.y + g.height + frame[3] <= MONITOR_HEIGHT;
      if (!on) ::usleep(25'000);
    }
    EXPECT_TRUE(on) << g.width << " x " << g.height << " at (" << g.x << ", " << g.y << "), frame "
                    << frame[0] << " " << frame[1] << " " << frame[2] << " " << frame[3];
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    const Ran ran = finish(run);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
}

// Another program destroys the window (`xdotool windowclose`, as a window manager's forced close
// does): the run ends as closed, with its usual end and exit code 0, never through Xlib's
// default handler. On an X server of its own, so that the search finds this window alone.
TEST(ProgramWindow, AWindowDestroyedByAnotherProgramEndsTheRunAsAClose) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_destroyed") / "data";
  const Started run =
      start_program({"--renderer", "software", "--mute", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the none backend\n"));
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  (void)xdotool_on(display, {"windowclose", id});
  bool ended = false;
  int status = 0;
  for (int i = 0; i < 400 && !ended; ++i) {
    ended = waitpid(run.pid, &status, WNOHANG) == run.pid;
    if (!ended) ::usleep(25'000);
  }
  if (!ended) {
    (void)::kill(run.pid, SIGKILL);
    (void)waitpid(run.pid, &status, 0);
  }
  const std::string err = read_file(run.dir / "err");
  fs::remove_all(run.dir);
  ASSERT_TRUE(ended) << "the run went on without its window\n" << err;
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(err.find("BadWindow"), std::string::npos) << err;
  const std::string closing = " velmor: the window was destroyed by another program: closing\n";
  EXPECT_NE(err.find(closing), std::string::npos) << err;
  // The log file, written to the end.
  EXPECT_NE(read_file(data / "velmor.log").find("the window was destroyed by another program"),
            std::string::npos)
      << read_file(data / "velmor.log");
  EXPECT_NE(read_file(data / "settings.toml").find("layout = "), std::string::npos);
}

// The pad title in a real window: the keys and the mouse as a user sends them reach it through
// the HID block as the bound buttons, the walked circle pad and a touch, and Start with Select
// end it. The window is made 640 x 480 with the bottom screen alone, so the bottom screen fills
// it at twice its size. On an X server of its own for the keyboard focus. The title is not the
// port's own, whose pointer aims.
// The pad title is another title than the port's, so it runs in general mode.
TEST(ProgramWindow, KeysAndAClickReachTheTitleUntilItExits) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "pad.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_pad") / "data";
  // The CPU draws: each step waits a bounded time for the title's frames.
  const Started run = start_program({"--renderer", "software", "--rasterizer", "software", "--mute",
                                     "--data", data.string(), (titles / "pad.cxi").string()},
                                    {}, display, false, false, VELMOR_GENERAL_PROGRAM);
  const std::string idle = "pad 0x00000000 0x00000000 touch 0x00000000 ";
  ASSERT_TRUE(wait_for_message(run, "[guest] " + idle)) << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "^Velmor");
  ASSERT_FALSE(id.empty());
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  // F9 walks the layouts from auto to the bottom screen alone.
  for (int i = 0; i < 5; ++i) (void)xdotool_on(display, {"key", "--window", id, "F9"});
  ASSERT_TRUE(wait_for_file_text(data / "settings.toml", "layout = \"bottom_only\"\n"))
      << read_file(data / "settings.toml");
  (void)xdotool_on(display, {"windowsize", "--sync", id, "640", "480"});
  struct Step {
    const char* what;
    std::vector<std::string> action;
    std::string line;
  };
  const Step steps[] = {
      {"A", {"keydown", "Return"}, "pad 0x00000001 0x00000000 touch 0x00000000 "},
      {"D-pad up with A", {"keydown", "c"}, "pad 0x00000041 0x00000000 touch 0x00000000 "},
      {"released", {"keyup", "Return", "keyup", "c"}, idle},
      {"circle pad right at half while walking",
       {"keydown", "Shift_R", "keydown", "d"},
       "pad 0x00000000 0x0000004B touch 0x00000000 "},
      {"released again", {"keyup", "d", "keyup", "Shift_R"}, idle},
      {"a click on the bottom screen",
       {"mousemove", "--window", id, "201", "101", "mousedown", "1"},
       "pad 0x00000000 0x00000000 touch 0x00000001 0x00000064 0x00000032"},
      {"the click let go", {"mouseup", "1"}, idle},
  };
  for (const Step& step : steps) {
    const std::size_t before = read_file(run.dir / "err").size();
    (void)xdotool_on(display, step.action);
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
      shown = read_file(run.dir / "err").find("[guest] " + step.line, before) != std::string::npos;
      if (!shown) ::usleep(25'000);
    }
    EXPECT_TRUE(shown) << step.what << ": " << step.line << "\n" << read_file(run.dir / "err");
  }
  (void)xdotool_on(display, {"keydown", "p", "keydown", "m"});
  const bool exited = wait_for_message(run, " velmor: the title exited\n");
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_TRUE(exited) << ran.err;
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// The port's title in a 1280 x 720 window with the automatic layout and an OpenGL presenter:
// its menu record with the special scene up makes the game's pause layout, logged; a click in
// that screen's corner region reaches the title as the corner's touch (the plain placement of
// the window's layout would touch elsewhere, or not at all); once the title takes its menu down
// the layout follows to the top screen alone. On an X server of its own.
TEST(ProgramWindow, ThePortsMenuScreensChooseTheLayoutAndWhereAClickTouches) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "screens.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_screens") / "data";
  const Started run = start_program({"--renderer", "gl", "--rasterizer", "software", "--mute",
                                     "--data", data.string(), (titles / "screens.cxi").string()},
                                    {}, display);
  const std::string pause = " velmor: qel: layout -> Pause at frame ";
  ASSERT_TRUE(wait_for_message(run, pause)) << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing|Velmor");
  ASSERT_FALSE(id.empty()) << read_file(run.dir / "err");
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  (void)xdotool_on(display, {"windowsize", "--sync", id, "1280", "720"});
  const Geometry g = geometry_of(display, id);
  // The special scene's corner: 44 and 15 units into it, at (338.67, 210) of the wide image
  // drawn in the layout's bottom rectangle, touches (222 + 98 / 2, 207 + 33 / 2).
  const auto placed = velmor::gpu::ScreenLayout::compute(
      static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height),
      velmor::gpu::LayoutKind::FileSelect, velmor::gpu::WIDE_WIDTH, false);
  ASSERT_TRUE(placed.bottom_shown);
  const auto x = static_cast<long>(
      std::lround(placed.bottom_position[0] + 382.66666 / 426.66666 * placed.bottom_size[0]));
  const auto y = static_cast<long>(
      std::lround(placed.bottom_position[1] + 225.0 / 240 * placed.bottom_size[1]));
  const std::string touched = "[guest] touch 0x00000001 0x0000010F 0x000000DF";
  bool shown = false;
  // A first click may take the pointer for aiming; the menu's frame step gives it back.
  for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(x), std::to_string(y),
                               "mousedown", "1"});
    for (int i = 0; i < 40 && !shown; ++i) {
      shown = read_file(run.dir / "err").find(touched) != std::string::npos;
      if (!shown) ::usleep(25'000);
    }
    (void)xdotool_on(display, {"mouseup", "1"});
  }
  EXPECT_TRUE(shown) << read_file(run.dir / "err");
  const bool down = wait_for_message(run, "[guest] menu down");
  const bool top_only = down && wait_for_message(run, " velmor: qel: layout -> TopOnly at frame ");
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_TRUE(down) << ran.err;
  EXPECT_TRUE(top_only) << ran.err;
  const std::string log = read_file(data / "velmor.log");
  EXPECT_NE(log.find("qel: layout -> Pause at frame "), std::string::npos) << log;
}

// Another title than the port's: the program in its general mode. On an X server of its own:
// on the shared one another test's window may take the focus, which pauses the title.
TEST(ProgramWindow, ATitlesSmdhIconIsUpscaledForItsWindow) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "icon.cci")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_icon") / "data";
  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string(), (titles / "icon.cci").string()}, {},
      display, false, false, VELMOR_GENERAL_PROGRAM);
  const bool running = wait_for_message(run, "[guest] pad ");
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (running) {
    std::string id = xdotool_on(display, {"search", "--sync", "--pid", std::to_string(run.pid)});
    id = id.substr(0, id.find('\n'));
    if (!id.empty()) size = velmor::testing::window_icon_size_on(display, std::stoul(id));
  }
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  ASSERT_TRUE(running) << ran.err;
  EXPECT_EQ(size, (std::pair<std::uint32_t, std::uint32_t>{256, 256})) << ran.err;
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// The port's title with the artwork's RomFS: its window icon is composed from the game's own
// logo and scenery and cached; the next start takes the cache.
TEST(ProgramWindow, ThePortTitlesIconIsItsArtworkAndIsCached) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_artwork") / "data";
  const fs::path cache = data / "cache" / "rom_icon_v2.png";
  std::optional<fs::file_time_type> first_write;
  for (int start = 0; start < 2; ++start) {
    const Started run = start_program(
        {"--renderer", "gl", "--mute", "--data", data.string(), (titles / "artwork.cxi").string()},
        {}, display);
    const bool running = wait_for_message(run, "[guest] pad ");
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    if (running) {
      std::string id = xdotool_on(display, {"search", "--sync", "--pid", std::to_string(run.pid)});
      id = id.substr(0, id.find('\n'));
      if (!id.empty()) size = velmor::testing::window_icon_size_on(display, std::stoul(id));
    }
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(running) << ran.err;
    EXPECT_EQ(size, (std::pair<std::uint32_t, std::uint32_t>{256, 256})) << start << ran.err;
    const auto picture = velmor::gpu::pack::read_png_picture(cache, false);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(picture->width, 256U);
    ASSERT_EQ(picture->height, 256U);
    velmor::testing::Picture shown(256, 256);
    for (std::size_t i = 0; i < shown.pixels.size(); ++i) {
      const std::uint8_t* p = picture->pixels.data() + 4 * i;
      shown.pixels[i] = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                        (std::uint32_t{p[3]} << 24);
    }
    EXPECT_TRUE(velmor::testing::picture_matches(shown, velmor::testing::ARTWORK_ICON_CHECKSUM,
                                                 "program_artwork_icon"));
    if (start == 0) {
      first_write = fs::last_write_time(cache);
    } else {
      EXPECT_EQ(fs::last_write_time(cache), *first_write) << "the cache was written again";
    }
  }
}

// In the window the dump of the command line is checked before its setup: the European release
// stays at the setup screen, never imported or booted; the USA one boots.
TEST(ProgramWindow, OnlyTheUsaReleaseGivenOnTheCommandLineBoots) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "eu.3ds")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  struct Case {
    const char* dump;
    bool boots;
  };
  for (const Case c : {Case{"eu.3ds", false}, Case{"title.cxi", true}}) {
    SCOPED_TRACE(c.dump);
    const fs::path data = scratch(std::string("window_release_") + c.dump) / "data";
    const Started run = start_program(
        {"--renderer", "software", "--mute", "--data", data.string(), (titles / c.dump).string()},
        {}, display);
    bool booted = false;
    if (c.boots) {
      // The setup imports the dump and boots the imported copy.
      booted = wait_for_message(run, " qel: booted ");
    } else {
      ASSERT_TRUE(wait_for_message(run, " velmor: presenting with ")) << read_file(run.dir / "err");
      // Long past the time the title takes to import and boot.
      for (int i = 0; i < 100 && !booted; ++i) {
        booted = read_file(run.dir / "err").find(" qel: booted ") != std::string::npos;
        if (!booted) ::usleep(50'000);
      }
    }
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    EXPECT_EQ(booted, c.boots) << ran.err;
    EXPECT_EQ(read_file(data / "velmor.log").find(" qel: booted ") != std::string::npos, c.boots)
        << read_file(data / "velmor.log");
    if (!c.boots) {
      EXPECT_FALSE(fs::exists(data / "game" / "cinderwing_vigilant.3ds"));
    }
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
}

// When the launcher manages the copy (PORTLIGHT "1", blanks around it allowed), the dump of the
// command line boots where it lies and is not imported.
TEST(ProgramWindow, TheLaunchersDumpBootsWithoutAnImport) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "title.cxi")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_launcher_dump") / "data";
  const Started run = start_program({"--renderer", "software", "--mute", "--data", data.string(),
                                     (titles / "title.cxi").string()},
                                    {"PORTLIGHT= 1 "}, display);
  const bool booted = wait_for_message(run, " qel: booted " + (titles / "title.cxi").string());
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_TRUE(booted) << ran.err;
  EXPECT_FALSE(fs::exists(data / "game" / "cinderwing_vigilant.3ds"));
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// A title that faults at once ends its session on the fault; the window run goes on.
TEST(ProgramWindow, AFaultingTitleEndsItsSessionWithTheFault) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "fault.cxi")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_fault") / "data";
  const Started run = start_program({"--renderer", "software", "--mute", "--data", data.string(),
                                     (titles / "fault.cxi").string()},
                                    {}, display);
  const bool faulted = wait_for_message(run, " velmor: the title stopped on a fault\n");
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_TRUE(faulted) << ran.err;
  EXPECT_LT(ran.err.find("guest called svcBreak (panic)"),
            ran.err.find(" velmor: the title stopped on a fault\n"))
      << ran.err;
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// The test pattern is shown, never run: its frame counter never reaches the stop frame, so the
// run is ended as a user would end it.
TEST(ProgramWindow, TheTestPatternsWindowTitleCarriesItsStatisticsLine) {
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_test_pattern") / "data";
  const Started run =
      start_program({"--test-pattern", "--renderer", "software", "--data", data.string()},
                    {"VELMOR_STOP_FRAME=+120"}, display);
  // The title is set twice a second once the session exists.
  const std::string wanted = "\"Cinderwing: Vigilant Rurodiriro - frame ";
  bool titled = false;
  // The program's own window, found by its pid: the shared display may hold other runs' windows.
  std::string id = xdotool_on(display, {"search", "--sync", "--pid", std::to_string(run.pid)});
  id = id.substr(0, id.find('\n'));
  for (int i = 0; i < 200 && !titled && !id.empty(); ++i) {
    titled =
        output_of({"xwininfo", "-display", display, "-id", id}).find(wanted) != std::string::npos;
    if (!titled) ::usleep(50'000);
  }
  (void)::kill(run.pid, SIGTERM);  // the run may have ended on its own
  const Ran ran = finish(run);
  EXPECT_TRUE(titled) << ran.err;
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// With `show_fps` the frame rate is drawn in its area at (8, 8) over the pattern: the pixels
// that differ from a run without it start there and stay in the top left corner.
TEST(ProgramWindow, TheFrameRateIsShownAtTheTopLeftWithShowFps) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  std::vector<velmor::testing::WindowPicture> shown;
  for (const bool fps : {false, true}) {
    SCOPED_TRACE(fps);
    const fs::path data = scratch(std::string("window_fps_") + (fps ? "on" : "off")) / "data";
    fs::create_directories(data);
    std::ofstream(data / "settings.toml")
        << "qel_defaults_applied = true\nshow_fps = " << (fps ? "true" : "false") << "\n";
    const Started run = start_program(
        {"--test-pattern", "--renderer", "gl", "--mute", "--data", data.string()}, {}, display);
    ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
        << read_file(run.dir / "err");
    const std::string id = program_window(display, run, "Cinderwing");
    ASSERT_FALSE(id.empty());
    const auto window = static_cast<std::uintptr_t>(std::stoull(id));
    std::optional<velmor::testing::WindowPicture> picture;
    // The rate is drawn once its first second is measured: the run with it waits for a change.
    for (int i = 0; i < 100; ++i) {
      picture = settled_picture(display, window);
      if (picture &&
          picture->pixels[static_cast<std::size_t>(picture->height / 2 * picture->width +
                                                   picture->width / 2)] != 0xFF000000 &&
          (shown.empty() || picture->pixels != shown[0].pixels))
        break;
      ::usleep(50'000);
    }
    ASSERT_TRUE(picture);
    shown.push_back(std::move(*picture));
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    const Ran ran = finish(run);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
  ASSERT_EQ(shown[0].width, shown[1].width);
  ASSERT_EQ(shown[0].height, shown[1].height);
  std::optional<std::array<int, 4>> changed;
  for (int y = 0; y < shown[1].height; ++y) {
    for (int x = 0; x < shown[1].width; ++x) {
      const auto i = static_cast<std::size_t>(y * shown[1].width + x);
      if (shown[0].pixels[i] == shown[1].pixels[i]) continue;
      if (!changed) changed = std::array<int, 4>{x, y, x, y};
      (*changed)[0] = std::min((*changed)[0], x);
      (*changed)[1] = std::min((*changed)[1], y);
      (*changed)[2] = std::max((*changed)[2], x);
      (*changed)[3] = std::max((*changed)[3], y);
    }
  }
  ASSERT_TRUE(changed);
  EXPECT_NEAR((*changed)[0], 8, 1);
  EXPECT_NEAR((*changed)[1], 8, 1);
  // A label of a few characters in its frame.
  EXPECT_GT((*changed)[2] - (*changed)[0], 30);
  EXPECT_LT((*changed)[2], 200);
  EXPECT_LT((*changed)[3], 60);
}

// Whether the run ended within `limit`; its exit code then in `code`.
bool ended_within(const Started& run, std::chrono::milliseconds limit, int& code) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (::waitpid(run.pid, &status, WNOHANG) == run.pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    ::usleep(20'000);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// The middle of the faces of the panel's plain buttons right of its centre in the lowest rows
// that hold any (the setup window's "Quit"), or left of it ("Settings").
std::optional<std::pair<int, int>> lowest_plain_button(const velmor::testing::WindowPicture& p,
                                                       const std::array<int, 4>& panel,
                                                       bool right) {
  constexpr std::uint32_t PAPER = 0xFFF0F8FC;  // #FCF8F0
  const int mid = (panel[0] + panel[2]) / 2;
  std::optional<std::array<int, 4>> face;
  for (int y = panel[3]; y >= panel[1]; --y) {
    int in_row = 0;
    int lo = 0;
    int hi = 0;
    for (int x = right ? mid : panel[0]; x <= (right ? panel[2] : mid); ++x) {
      if (p.pixels[static_cast<std::size_t>(y * p.width + x)] != PAPER) continue;
      if (in_row++ == 0) lo = x;
      hi = x;
    }
    if (in_row < 60) {
      if (face) break;  // past the face's top
      continue;
    }
    if (!face) face = std::array<int, 4>{lo, y, hi, y};
    (*face)[1] = y;
  }
  if (!face) return std::nullopt;
  return std::pair(((*face)[0] + (*face)[2]) / 2, ((*face)[1] + (*face)[3]) / 2);
}

// The first start of the port with an empty data folder and no dump: the setup window, 560
// points wide and centred over its dark backdrop, as stored; "Quit" ends the run at once. On an
// X server of its own for the pointer.
TEST(ProgramWindow, TheFirstStartShowsTheSetupWindowAndItsQuitEndsTheRun) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_setup") / "data";
  const Started run =
      start_program({"--renderer", "gl", "--mute", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
      << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  const auto shown = picture_showing(display, window, CREAM);
  ASSERT_TRUE(shown && box_of(*shown, CREAM)) << read_file(run.dir / "err");
  constexpr std::uint32_t BACKDROP = 0xFF161012;  // #121016
  EXPECT_EQ(shown->pixels[static_cast<std::size_t>(5 * shown->width + 5)], BACKDROP);
  const auto panel = *box_of(*shown, CREAM);
  const int width = panel[2] - panel[0] + 1;
  EXPECT_GE(width, 554) << width;
  EXPECT_LE(width, 560) << width;
  EXPECT_NEAR((panel[0] + panel[2]) / 2.0, shown->width / 2.0, 2.0);
  EXPECT_TRUE(panel_as_stored(*shown, panel, "setup_window"));

  const auto quit = lowest_plain_button(*shown, panel, true);
  ASSERT_TRUE(quit);
  // Frames can take seconds under a full run's load: a click left unanswered is given again.
  int code = -1;
  bool ended = false;
  for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(quit->first),
                               std::to_string(quit->second)});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(100'000);
    (void)xdotool_on(display, {"mouseup", "1"});
    ended = ended_within(run, std::chrono::seconds(10), code);
  }
  if (!ended) (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_TRUE(ended) << ran.err;
  if (ended) {
    EXPECT_EQ(code, 0) << read_file(run.dir / "err");
  }
}

// The setup window's button picks the dump (here from a stand-in file picker answering the
// pad title as the port's, padded to 256 MiB so that its copy takes a while): the window shows
// the import's progress, then the title runs in its place and the window title's statistics
// line counts its frames.
TEST(ProgramWindow, TheSetupWindowsPickedDumpIsImportedAndRuns) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_setup_pick");
  const fs::path dump = dir / "padded.cxi";
  fs::copy_file(titles / "artwork.cxi", dump);
  fs::resize_file(dump, std::uintmax_t{256} << 20);
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "zenity");
    script << "#!/bin/sh\necho '" << dump.string() << "'\n";
  }
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const fs::path data = dir / "data";
  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string()},
      {"PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
      << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  const auto idle = picture_showing(display, window, CREAM);
  ASSERT_TRUE(idle && box_of(*idle, CREAM)) << read_file(run.dir / "err");
  constexpr std::uint32_t RED = 0xFF2420DE;  // the primary face
  const auto choose = box_of(*idle, RED, nullptr, 100);
  ASSERT_TRUE(choose);
  (void)xdotool_on(display,
                   {"mousemove", "--window", id, std::to_string(((*choose)[0] + (*choose)[2]) / 2),
                    std::to_string(((*choose)[1] + (*choose)[3]) / 2)});
  ::usleep(200'000);
  (void)xdotool_on(display, {"mousedown", "1"});
  ::usleep(100'000);
  (void)xdotool_on(display, {"mouseup", "1"});

  // Busy: the panel stays, its buttons gone.
  bool busy = false;
  bool running = false;
  for (int i = 0; i < 400 && !running; ++i) {
    const auto now = velmor::testing::window_pixels_on(display, window);
    // No buttons: no plain button face in the panel.
    if (now && box_of(*now, CREAM) && !lowest_plain_button(*now, *box_of(*now, CREAM), true)) {
      busy = true;
    }
    running = title_frame(display, id).has_value();
    if (!running) ::usleep(25'000);
  }
  EXPECT_TRUE(busy);
  ASSERT_TRUE(running) << read_file(run.dir / "err");
  const std::optional<std::uint64_t> first = frame_after(display, id, 0);
  const std::optional<std::uint64_t> later = frame_after(display, id, 1'200'000);
  ASSERT_TRUE(first && later);
  EXPECT_GT(*later, *first);
  const auto after = settled_picture(display, window);
  ASSERT_TRUE(after);
  EXPECT_FALSE(box_of(*after, CREAM).has_value());
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  fs::remove_all(dir);  // the two large copies
}

TEST(ProgramWindow, WithoutOpenGlTheWindowRunFailsAndSaysWhy) {
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  // Mesa finds no driver to load, so EGL cannot start, and the Vulkan loader none either.
  const std::vector<std::string> no_drivers = {"LIBGL_DRIVERS_PATH=/nonexistent",
                                               "VK_DRIVER_FILES=/nonexistent.json"};
  // No EGL vendor at all: the display is missing, and EGL sets no error for that.
  const std::vector<std::string> no_vendor = {"__EGL_VENDOR_LIBRARY_DIRS=/nonexistent",
                                              "VK_DRIVER_FILES=/nonexistent.json"};
  struct Case {
    std::string renderer;
    std::vector<std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {"gl", no_drivers, "velmor: could not start the OpenGl backend: no OpenGL configuration: "},
      {"vulkan", no_drivers,
       "velmor: could not start the Vulkan backend: no OpenGL configuration: "},
      {"gl", no_vendor,
       "velmor: could not start the OpenGl backend: no OpenGL configuration: EGL has no "
       "display "
       "for the X11 window\n"},
  };
  for (const auto& c : cases) {
    const fs::path data = scratch("window_no_gl_" + c.renderer) / "data";
    const Ran ran = finish(start_program(
        {"--renderer", c.renderer, "--mute", "--data", data.string()}, c.env, display));
    EXPECT_EQ(ran.exit_code, 1) << c.renderer;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("EGL_SUCCESS"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("presenting with the"), std::string::npos) << ran.err;
  }
}

// Whether the run ends by itself within `seconds`; it is left for finish() to take, and ended
// when it did not.
bool ends_within(const Started& run, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == run.pid) {
      return true;
    }
    ::usleep(50'000);
  }
  (void)::kill(run.pid, SIGTERM);
  return false;
}

// The port's title in its window: VELMOR_RECORD writes the clock line and the first frame's
// input; VELMOR_REPLAY plays that file, and a file of its own drives the title's pad until Start
// and Select end it; a file that is no recording stops the boot of a headless run, which says
// why under the product's name, and the first boot of a window run in general mode. On an X
// server of its own: another test's window taking the focus would pause the title.
TEST(ProgramWindow, InputsAreRecordedAndPlayedBackThroughTheTitlesPad) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_recording");
  const fs::path data = dir / "data";
  const std::vector<std::string> window_run = {"--renderer",  "software",
                                               "--mute",      "--data",
                                               data.string(), (titles / "artwork.cxi").string()};
  const fs::path recording = dir / "rec.txt";
  {
    const Started run = start_program(
        window_run, {"VELMOR_RECORD=" + recording.string(), "VELMOR_STOP_FRAME=+60"}, display);
    const bool ended = ends_within(run, 240);
    const Ran ran = finish(run);
    ASSERT_TRUE(ended) << ran.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_NE(ran.err.find("recording the inputs to " + recording.string()), std::string::npos)
        << ran.err;
    const std::string text = read_file(recording);
    EXPECT_TRUE(text.starts_with("clock ")) << text;
    EXPECT_EQ(text.find("\n0 "), text.find('\n')) << text;
  }
  {
    const Started run = start_program(
        window_run, {"VELMOR_REPLAY=" + recording.string(), "VELMOR_STOP_FRAME=+60"}, display);
    const bool ended = ends_within(run, 240);
    const Ran ran = finish(run);
    ASSERT_TRUE(ended) << ran.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_NE(ran.err.find("playing back the inputs in " + recording.string()), std::string::npos)
        << ran.err;
  }
  {
    // A from frame 30; Start and Select from frame 60.
    const fs::path pad = dir / "pad.txt";
    std::ofstream(pad) << "clock 3912345678901\r\n30 1 0.0 0.0 -1 -1\n60 c 0.0 0.0 -1 -1\n";
    const Started run = start_program(window_run, {"VELMOR_REPLAY=" + pad.string()}, display);
    const bool exited = wait_for_message(run, " velmor: the title exited\n");
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(exited) << ran.err;
    const auto pressed = ran.err.find("[guest] pad 0x00000001 0x00000000 touch 0x00000000 ");
    EXPECT_NE(pressed, std::string::npos) << ran.err;
    EXPECT_LT(pressed, ran.err.find("[guest] pad 0x0000000C ")) << ran.err;
  }
  {
    const fs::path bad = dir / "bad.txt";
    std::ofstream(bad) << "clock x\n";
    const Ran ran = finish(start_program(
        {"--headless", "60", "--data", data.string(), (titles / "artwork.cxi").string()},
        {"VELMOR_REPLAY=" + bad.string()}));
    EXPECT_EQ(ran.exit_code, 1) << ran.err;
    EXPECT_NE(ran.err.find("Cinderwing: Vigilant Rurodiriro: could not read " + bad.string() +
                           ", bad recording, no clock\n"),
              std::string::npos)
        << ran.err;
  }
  {
    // The first boot of a window run in general mode ends the process with the same reason.
    const fs::path bad = dir / "bad.txt";
    const Ran ran = finish(start_program({"--renderer", "software", "--mute", "--data",
                                          data.string(), (titles / "pad.cxi").string()},
                                         {"VELMOR_REPLAY=" + bad.string()}, display, false, false,
                                         VELMOR_GENERAL_PROGRAM));
    EXPECT_EQ(ran.exit_code, 1) << ran.err;
    EXPECT_NE(
        ran.err.find("velmor: could not read " + bad.string() + ", bad recording, no clock\n"),
        std::string::npos)
        << ran.err;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmor::main
