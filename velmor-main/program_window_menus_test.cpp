// The menus over the program's window, each in an X server of its own: the pause panel and
// its save states, the keyboard and message windows, the library, multiplayer and cheats.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/display/window_pixels.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/ui/ui_harness.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_server.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/dlp/dlp_test_support.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"
#include "velmor-gpu/src/pack/png_write.hpp"
#include "velmor-main/testing/program_test_support.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/rooms.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/menus/cheats.hpp"
#include "velmor/src/menus/dialogs/keyboard_window.hpp"
#include "velmor/src/menus/dialogs/message_window.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/src/menus/library/library_screen.hpp"
#include "velmor/src/menus/multiplayer.hpp"
#include "velmor/src/menus/overlay/overlay_inputs.hpp"
#include "velmor/src/menus/overlay/show_overlays.hpp"
#include "velmor/src/menus/settings_page/settings_page.hpp"
#include "velmor/src/menus/setup/setup_window.hpp"
#include "velmor/src/qel_options/window/settings_window.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::main {
namespace {

// Presses the keys and lets them go 300 ms later, as a hand would: the GUI keeps key states,
// not a queue, and a press let go within one frame (a slow one, under the sanitizers) is lost.
void hold_key(const std::string& display, const std::string& keys) {
  (void)xdotool_on(display, {"keydown", keys});
  ::usleep(300'000);
  (void)xdotool_on(display, {"keyup", keys});
  ::usleep(300'000);
}

// A title asks for text: the keyboard window shows the request's hint and text, takes what
// the user types and answers with Enter, and the title gets "h\u00E9llo" on the last button;
// then the window is gone. On an X server of its own for the keyboard focus and the layout.
TEST(ProgramWindow, TheKeyboardWindowAnswersTheTitlesRequestForText) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "keyboard.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  // Typed on a layout with "\u00E9" on a key of its own (Canadian French, its letters where the
  // US layout has them), as its user would: for a character the layout lacks, xdotool binds a
  // spare key for the moment of the press, and a program reading the press a frame later
  // finds that key unbound again.
  (void)output_of({"setxkbmap", "-display", display, "ca"});
  ASSERT_NE(output_of({"setxkbmap", "-display", display, "-query"}).find("ca"), std::string::npos);
  const fs::path data = scratch("window_keyboard") / "data";
  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string(), (titles / "keyboard.cxi").string()},
      {}, display, false, false, VELMOR_GENERAL_PROGRAM);
  ASSERT_TRUE(wait_for_message(run, "keyboard: a title asks for text"))
      << read_file(run.dir / "err");
  std::string id = xdotool_on(display, {"search", "--sync", "--pid", std::to_string(run.pid)});
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  const auto first = settled_picture(display, window);
  ASSERT_TRUE(first);

  velmor::app::UiState state;
  const velmor::core::services::Request request{
      .hint = "Your name?",
      .text = "hi",
      .max_length = 0x1000 / 2 - 1,
      .buttons = {"Cancel", "OK"},
      .valid = velmor::core::services::ValidInput::NotEmpty};
  const DialogLayout layout =
      dialog_layout(first->width, first->height, "Keyboard",
                    [&] { (void)velmor::menus::show_keyboard_window(state, request); },
                    {"Keyboard", "hi", "Your name?"});
  const auto field = layout.item("keyboard_text");
  const auto title_shown = [&](const velmor::testing::WindowPicture& p) {
    return share_of(p, layout.title_bar, layout.title_colour) > 0.6;
  };
  const auto near = [](int ink, float text) {
    return static_cast<float>(ink) >= text - 4 && static_cast<float>(ink) <= text + 1;
  };
  const auto asked = picture_once(display, window, [&](const auto& p) {
    return title_shown(p) && near(ink_width(p, field, Ink::white), layout.text_widths[1]);
  });
  ASSERT_TRUE(asked);
  EXPECT_TRUE(title_shown(*asked)) << share_of(*asked, layout.title_bar, layout.title_colour);
  EXPECT_TRUE(near(ink_width(*asked, layout.title_bar, Ink::white), layout.text_widths[0]))
      << ink_width(*asked, layout.title_bar, Ink::white) << " " << layout.text_widths[0];
  EXPECT_TRUE(near(ink_width(*asked, field, Ink::white), layout.text_widths[1]))
      << ink_width(*asked, field, Ink::white) << " " << layout.text_widths[1];

  hold_key(display, "ctrl+a");
  hold_key(display, "BackSpace");
  const auto cleared = picture_once(display, window, [&](const auto& p) {
    return near(ink_width(p, field, Ink::grey), layout.text_widths[2]);
  });
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(near(ink_width(*cleared, field, Ink::grey), layout.text_widths[2]))
      << ink_width(*cleared, field, Ink::grey) << " " << layout.text_widths[2];
  EXPECT_LE(ink_width(*cleared, field, Ink::white), 2);  // the text cursor at most

  (void)xdotool_on(display, {"type", "--delay", "200", "h\u00E9llo"});
  hold_key(display, "Return");
  const bool checked = wait_for_message(run, "[guest] keyboard checks: ");
  const auto after = picture_once(display, window, [&](const auto& p) { return !title_shown(p); });
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  ASSERT_TRUE(checked) << ran.err;
  const std::size_t at = ran.err.find("[guest] keyboard checks: ");
  const std::string line = ran.err.substr(at, ran.err.find('\n', at) - at);
  unsigned passed = 0;
  unsigned total = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "[guest] keyboard checks: %u of %u passed", &passed, &total),
            2)
      << line;
  EXPECT_EQ(passed, total) << ran.err;
  EXPECT_GT(total, 0U);
  ASSERT_TRUE(after);
  EXPECT_FALSE(title_shown(*after));
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// A title that stops on a fault leaves the message window with the fault's message; a click
// on "OK", where a headless frame of the window's size puts it, takes it away. On an X server
// of its own, for the pointer.
// On a machine without zenity the setup window's "Select Decrypted USA ROM" shows the message
// window that says what to install and that a dropped dump works too; OK closes it.
TEST(ProgramWindow, WithoutZenityTheSetupButtonShowsWhatToInstall) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_no_zenity");
  const fs::path bin = dir / "bin";  // PATH: one empty folder
  fs::create_directories(bin);
  const fs::path data = dir / "data";
  const Started run = start_program({"--renderer", "gl", "--mute", "--data", data.string()},
                                    {"PATH=" + bin.string()}, display);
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

  velmor::app::UiState state;
  const DialogLayout layout = dialog_layout(
      idle->width, idle->height, "Velmor",
      [&] {
        state.notice =
            "No file picker could be opened: it needs the zenity program, which is not installed "
            "(on Debian or Ubuntu: sudo apt install zenity). You can also drop the game dump on "
            "this window.";
        velmor::menus::show_message_window(state, {});
      },
      {});
  const auto shown = [&](const velmor::testing::WindowPicture& p) {
    return share_of(p, layout.title_bar, layout.title_colour) > 0.6;
  };
  ASSERT_FALSE(shown(*idle));
  const auto click = [&](float x, float y) {
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(static_cast<int>(x)),
                               std::to_string(static_cast<int>(y))});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(100'000);
    (void)xdotool_on(display, {"mouseup", "1"});
  };
  click(static_cast<float>((*choose)[0] + (*choose)[2]) / 2,
        static_cast<float>((*choose)[1] + (*choose)[3]) / 2);
  const auto message = picture_once(display, window, shown);
  ASSERT_TRUE(message && shown(*message)) << read_file(run.dir / "err");
  const auto ok = layout.item("OK");
  click((ok[0] + ok[2]) / 2, (ok[1] + ok[3]) / 2);
  const auto after = picture_once(display, window, [&](const auto& p) { return !shown(p); });
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  ASSERT_TRUE(after);
  EXPECT_FALSE(shown(*after)) << ran.err;
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

TEST(ProgramWindow, TheFaultsMessageWindowClosesOnOk) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "fault.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_fault_message") / "data";
  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string(), (titles / "fault.cxi").string()}, {},
      display);
  const std::string stopped = " velmor: the title stopped on a fault\n";
  ASSERT_TRUE(wait_for_message(run, stopped)) << read_file(run.dir / "err");
  std::string id = xdotool_on(display, {"search", "--sync", "--pid", std::to_string(run.pid)});
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  const auto first = settled_picture(display, window);
  ASSERT_TRUE(first);
  // The message: the fault's details as the log's next line has them, when it has any (a
  // guest's panic leaves none).
  const std::string err = read_file(run.dir / "err");
  const std::size_t next = err.find(stopped) + stopped.size();
  const std::string line = err.substr(next, err.find('\n', next) - next);
  const std::string tag = " error velmor: ";
  const std::size_t tag_at = line.find(tag);
  const std::string notice = "The game stopped on a fault. " +
                             (tag_at == std::string::npos ? "" : line.substr(tag_at + tag.size()));

  velmor::app::UiState state;
  const DialogLayout layout = dialog_layout(first->width, first->height, "Velmor",
                                            [&] {
                                              state.notice = notice;
                                              state.fault_report =
                                                  std::pair(notice, std::string("report"));
                                              velmor::menus::show_message_window(state, {});
                                            },
                                            {});
  const auto shown = [&](const velmor::testing::WindowPicture& p) {
    return share_of(p, layout.title_bar, layout.title_colour) > 0.6;
  };
  const auto message = picture_once(display, window, shown);
  ASSERT_TRUE(message && shown(*message)) << notice << "\n" << read_file(run.dir / "err");
  const auto ok = layout.item("OK");
  ASSERT_NE(layout.item("Copy info for a report")[2], 0.0F);
  const std::string x = std::to_string(static_cast<int>((ok[0] + ok[2]) / 2));
  const std::string y = std::to_string(static_cast<int>((ok[1] + ok[3]) / 2));
  (void)xdotool_on(display, {"mousemove", "--window", id, x, y});
  ::usleep(200'000);
  (void)xdotool_on(display, {"mousedown", "1"});
  ::usleep(200'000);
  (void)xdotool_on(display, {"mouseup", "1"});
  const auto after = picture_once(display, window, [&](const auto& p) { return !shown(p); });
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  ASSERT_TRUE(after);
  EXPECT_FALSE(shown(*after)) << ran.err;
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// Escape over the test pattern opens the console pause panel, drawn by the menus over the
// screens: cream inside, and right of it the pattern darkened by the panel's hard shadow
// (black at 110/255); Escape again shows the pattern alone. On an X server of its own for the
// keyboard focus.
TEST(ProgramWindow, EscapeShowsThePausePanelOverThePatternAndEscapeTakesItAway) {
  for (const std::string renderer : {"gl", "vulkan"}) {
    SCOPED_TRACE(renderer);
    const velmor::testing::OwnDisplay own("1920x1200x24", false);
    const std::string display = own.display();
    ASSERT_FALSE(display.empty());
    const fs::path data = scratch("window_pause_" + renderer) / "data";
    const Started run = start_program(
        {"--test-pattern", "--renderer", renderer, "--mute", "--data", data.string()}, {}, display);
    const std::string backend = renderer == "gl" ? "opengl" : "vulkan";
    ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the " + backend + " backend\n"))
        << read_file(run.dir / "err");
    const std::string id = program_window(display, run, "Cinderwing");
    ASSERT_FALSE(id.empty());
    const auto window = static_cast<std::uintptr_t>(std::stoull(id));
    (void)xdotool_on(display, {"windowfocus", "--sync", id});
    // The pointer in a corner, over no button.
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});

    // The first presents may come before the pattern's: wait for its colours at the centre.
    const auto pattern = picture_once(display, window, centre_drawn);
    ASSERT_TRUE(pattern);
    EXPECT_FALSE(box_of(*pattern, CREAM).has_value());

    (void)xdotool_on(display, {"key", "--window", id, "Escape"});
    auto paused = picture_showing(display, window, CREAM);
    ASSERT_TRUE(paused && box_of(*paused, CREAM)) << read_file(run.dir / "err");
    const auto panel = *box_of(*paused, CREAM);
    // 390 points wide on a window this wide, the ink outline and its fringe inside that.
    const int width = panel[2] - panel[0] + 1;
    EXPECT_GE(width, 384) << width;
    EXPECT_LE(width, 390) << width;
    EXPECT_NEAR((panel[0] + panel[2]) / 2.0, pattern->width / 2.0, 2.0);
    // Right of the panel, at mid height, some pixel of the shadow's 3 px is the pattern's
    // colour times (1 - 110/255), and further right the pattern is untouched.
    const int y = (panel[1] + panel[3]) / 2;
    const auto at = [&](const velmor::testing::WindowPicture& p, int x) {
      return p.pixels[static_cast<std::size_t>(y * p.width + x)];
    };
    bool shadowed = false;
    for (int x = panel[2] + 1; x <= panel[2] + 7 && !shadowed; ++x) {
      const std::uint32_t under = at(*pattern, x);
      const std::uint32_t seen = at(*paused, x);
      bool all = true;
      for (int c = 0; c < 3; ++c) {
        const double want = ((under >> (8 * c)) & 0xFF) * (1.0 - 110.0 / 255.0);
        all = all && std::abs(static_cast<double>((seen >> (8 * c)) & 0xFF) - want) <= 2.0;
      }
      shadowed = all;
    }
    EXPECT_TRUE(shadowed);
    EXPECT_EQ(at(*paused, panel[2] + 12), at(*pattern, panel[2] + 12));
    EXPECT_TRUE(panel_as_stored(*paused, panel, "pause_panel_pattern"));
    if (::testing::Test::HasFailure()) {
      // The two pictures, to look at.
      const fs::path kept = scratch("window_pause_pictures_" + renderer);
      const auto keep = [&](const char* name, const velmor::testing::WindowPicture& p) {
        std::ofstream out(kept / (std::string(name) + ".ppm"), std::ios::binary);
        out << "P6\n" << p.width << " " << p.height << "\n255\n";
        for (const std::uint32_t px : p.pixels) {
          const char rgb[3] = {static_cast<char>(px & 0xFF), static_cast<char>((px >> 8) & 0xFF),
                               static_cast<char>((px >> 16) & 0xFF)};
          out.write(rgb, 3);
        }
      };
      keep("pattern", *pattern);
      keep("paused", *paused);
      ADD_FAILURE() << "pictures in " << kept;
    }

    // Escape again, then open it once more and click "Resume" (its red face) instead.
    (void)xdotool_on(display, {"key", "--window", id, "Escape"});
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
      const auto now = settled_picture(display, window);
      back = now && now->pixels == pattern->pixels;
      if (!back) ::usleep(50'000);
    }
    EXPECT_TRUE(back);
    (void)xdotool_on(display, {"key", "--window", id, "Escape"});
    const auto shows = [&](std::uint32_t colour) {
      std::optional<velmor::testing::WindowPicture> seen;
      for (int i = 0; i < 100 && !(seen && box_of(*seen, colour, &*pattern)); ++i) {
        ::usleep(50'000);
        seen = settled_picture(display, window);
      }
      return seen && box_of(*seen, colour, &*pattern) ? seen : std::nullopt;
    };
    paused = shows(CREAM);
    ASSERT_TRUE(paused);
    constexpr std::uint32_t RED = 0xFF2420DE;          // the primary face, #DE2024
    constexpr std::uint32_t RED_SHADOW = 0xFF18168A;   // its shadow, #8A1618
    constexpr std::uint32_t RED_HOVER = 0xFF302EEC;    // the hovered face, #EC2E30
    constexpr std::uint32_t RED_PRESSED = 0xFF1C18B8;  // #B8181C
    // The pattern's own red lies under the panel: only what the menus changed counts.
    const auto face = box_of(*paused, RED, &*pattern, 100);
    ASSERT_TRUE(face);
    EXPECT_TRUE(box_of(*paused, RED_SHADOW, &*pattern).has_value());
    const std::string cx = std::to_string(((*face)[0] + (*face)[2]) / 2);
    const std::string cy = std::to_string(((*face)[1] + (*face)[3]) / 2);
    // The pointer comes over it first, as a hand's would, then holds it down: the face sits
    // 1.5 px lower (one or two rows) with no shadow.
    (void)xdotool_on(display, {"mousemove", "--window", id, cx, cy});
    ASSERT_TRUE(shows(RED_HOVER));
    (void)xdotool_on(display, {"mousedown", "1"});
    const auto held = shows(RED_PRESSED);
    ASSERT_TRUE(held);
    const int drop = (*box_of(*held, RED_PRESSED, &*pattern, 100))[1] - (*face)[1];
    EXPECT_GE(drop, 1);
    EXPECT_LE(drop, 2);
    EXPECT_FALSE(box_of(*held, RED_SHADOW, &*pattern).has_value());
    // Let go over it: "Resume" closes the panel.
    (void)xdotool_on(display, {"mouseup", "1"});
    back = false;
    for (int i = 0; i < 100 && !back; ++i) {
      const auto now = settled_picture(display, window);
      back = now && now->pixels == pattern->pixels;
      if (!back) ::usleep(50'000);
    }
    EXPECT_TRUE(back);
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    const Ran ran = finish(run);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
}

// The port's title running in its window (the pad title program with the port's title ID):
// Escape pauses it under the console pause panel, 390 points wide, as stored, and the window
// title's statistics line stops counting frames; a click on "Resume" takes the panel away and
// the frames count on. On an X server of its own for the keyboard focus.
TEST(ProgramWindow, EscapePausesTheRunningTitleAndResumeGoesOn) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  for (const std::string renderer : {"gl", "vulkan"}) {
    SCOPED_TRACE(renderer);
    const velmor::testing::OwnDisplay own("1280x720x24", false);
    const std::string display = own.display();
    ASSERT_FALSE(display.empty());
    const fs::path data = scratch("window_title_pause_" + renderer) / "data";
    const Started run = start_program({"--renderer", renderer, "--mute", "--data", data.string(),
                                       (titles / "artwork.cxi").string()},
                                      {}, display);
    ASSERT_TRUE(wait_for_message(run, "[guest] pad ")) << read_file(run.dir / "err");
    const std::string id = program_window(display, run, "Cinderwing");
    ASSERT_FALSE(id.empty());
    const auto window = static_cast<std::uintptr_t>(std::stoull(id));
    (void)xdotool_on(display, {"windowfocus", "--sync", id});
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});

    // The title is set twice a second.
    const std::optional<std::uint64_t> running = frame_after(display, id, 0);
    const std::optional<std::uint64_t> later = frame_after(display, id, 1'200'000);
    ASSERT_TRUE(running && later) << output_of({"xwininfo", "-display", display, "-id", id});
    EXPECT_GT(*later, *running);
    const auto before = settled_picture(display, window);
    ASSERT_TRUE(before);
    EXPECT_FALSE(box_of(*before, CREAM).has_value());

    (void)xdotool_on(display, {"key", "--window", id, "Escape"});
    const auto paused = picture_showing(display, window, CREAM, &*before);
    ASSERT_TRUE(paused && box_of(*paused, CREAM, &*before)) << read_file(run.dir / "err");
    const auto panel = *box_of(*paused, CREAM, &*before);
    const int width = panel[2] - panel[0] + 1;
    EXPECT_GE(width, 384) << width;
    EXPECT_LE(width, 390) << width;
    EXPECT_TRUE(panel_as_stored(*paused, panel, "pause_panel_title"));
    // The last title of the running frames may still come: then it stays.
    const std::optional<std::uint64_t> stopped = frame_after(display, id, 1'000'000);
    const std::optional<std::uint64_t> still = frame_after(display, id, 1'500'000);
    ASSERT_TRUE(stopped && still);
    EXPECT_EQ(*still, *stopped);

    constexpr std::uint32_t RED = 0xFF2420DE;  // the primary face of "Resume"
    const auto face = box_of(*paused, RED, &*before, 100);
    ASSERT_TRUE(face);
    (void)xdotool_on(display,
                     {"mousemove", "--window", id, std::to_string(((*face)[0] + (*face)[2]) / 2),
                      std::to_string(((*face)[1] + (*face)[3]) / 2)});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mouseup", "1"});
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      const auto now = settled_picture(display, window);
      gone = now && !box_of(*now, CREAM, &*before);
      if (!gone) ::usleep(50'000);
    }
    EXPECT_TRUE(gone);
    const std::optional<std::uint64_t> resumed = frame_after(display, id, 1'500'000);
    ASSERT_TRUE(resumed);
    EXPECT_GT(*resumed, *still);
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    const Ran ran = finish(run);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
}

// The slot files under a data folder's "states", in path order.
std::vector<fs::path> state_slot_files(const fs::path& states) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(states, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".state") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// "Save State" in the pause panel writes slot 1: the log names the file, which holds a state.
// The button lies where a headless frame of the panel puts it from "Resume", whose face the
// picture shows.
TEST(ProgramWindow, SaveStateInThePausePanelWritesTheSlotFile) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_save_slot") / "data";
  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string(), (titles / "artwork.cxi").string()},
      {}, display);
  ASSERT_TRUE(wait_for_message(run, "[guest] pad ")) << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  const auto before = settled_picture(display, window);
  ASSERT_TRUE(before);
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  const auto paused = picture_showing(display, window, CREAM, &*before);
  ASSERT_TRUE(paused) << read_file(run.dir / "err");
  constexpr std::uint32_t RED = 0xFF2420DE;  // the primary face of "Resume"
  const auto face = box_of(*paused, RED, &*before, 100);
  ASSERT_TRUE(face);

  velmor::app::UiState panel_state;
  panel_state.paused = true;
  velmor::menus::OverlayInputs inputs;
  inputs.ui = &panel_state;
  inputs.game_line = "Cinderwing";
  velmor::testing::UiHarness panel(
      ImVec2(static_cast<float>(paused->width), static_cast<float>(paused->height)));
  for (int i = 0; i < 3; ++i) {
    panel.now += 0.02;
    panel.frame([&] { (void)velmor::menus::show_overlays(inputs); });
  }
  const velmor::menus::kit::LoggedItem* resume = panel.item("Resume");
  const velmor::menus::kit::LoggedItem* save = panel.item("Save State");
  ASSERT_TRUE(resume && save);
  const auto centre_of = [](const std::array<float, 4>& r) {
    return std::array<float, 2>{(r[0] + r[2]) / 2, (r[1] + r[3]) / 2};
  };
  const auto from = centre_of(resume->rect);
  const auto to = centre_of(save->rect);
  const auto click = [&](float x, float y) {
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(static_cast<int>(x)),
                               std::to_string(static_cast<int>(y))});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mouseup", "1"});
  };
  click(static_cast<float>((*face)[0] + (*face)[2]) / 2 + to[0] - from[0],
        static_cast<float>((*face)[1] + (*face)[3]) / 2 + to[1] - from[1]);

  const fs::path states = data / "states";
  ASSERT_TRUE(wait_for_message(run, "saved the state to " + states.string()))
      << read_file(run.dir / "err");
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  const std::vector<fs::path> slots = state_slot_files(states);
  ASSERT_EQ(slots.size(), 1u) << ran.err;
  EXPECT_EQ(slots[0].filename(), "1.state");
  EXPECT_EQ(read_file(slots[0]).substr(0, 8), "VELMORST");
}

// F5 saves slot 1 of the running title; a second run with VELMOR_LOAD_SLOT=1 loads it at the
// start; a slot file of 16 random bytes shows its refusal in the message window and the game
// runs on.
TEST(ProgramWindow, F5SavesASlotThatVelmorLoadSlotLoadsAndADamagedOneIsRefused) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_f5_slot") / "data";
  const std::vector<std::string> args = {
      "--renderer", "gl", "--mute", "--data", data.string(), (titles / "artwork.cxi").string()};
  const auto window_of = [&] {
    std::string id = xdotool_on(display, {"search", "--sync", "--name", "Cinderwing"});
    return id.substr(0, id.find('\n'));
  };

  const Started first = start_program(args, {}, display);
  ASSERT_TRUE(wait_for_message(first, "[guest] pad ")) << read_file(first.dir / "err");
  const std::string id = window_of();
  ASSERT_FALSE(id.empty());
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  ::usleep(2'000'000);
  (void)xdotool_on(display, {"key", "--window", id, "F5"});
  ASSERT_TRUE(wait_for_message(first, "saved the state to " + (data / "states").string()))
      << read_file(first.dir / "err");
  (void)::kill(first.pid, SIGTERM);
  const Ran saved = finish(first);
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  const std::vector<fs::path> slots = state_slot_files(data / "states");
  ASSERT_EQ(slots.size(), 1u) << saved.err;
  const fs::path slot = slots[0];
  EXPECT_EQ(slot.filename(), "1.state");
  EXPECT_NE(saved.err.find("saved the state to " + slot.string() + " in "), std::string::npos);
  EXPECT_EQ(read_file(slot).substr(0, 8), "VELMORST");

  const Started second = start_program(args, {"VELMOR_LOAD_SLOT=1"}, display);
  ASSERT_TRUE(wait_for_message(second, "loaded the state from " + slot.string()))
      << read_file(second.dir / "err");
  // The state was saved after the title's first line: the loaded game goes on past it.
  ::usleep(2'000'000);
  EXPECT_EQ(waitpid(second.pid, nullptr, WNOHANG), 0);
  (void)::kill(second.pid, SIGTERM);
  const Ran loaded = finish(second);
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.err.find("could not be loaded"), std::string::npos) << loaded.err;

  std::ofstream(slot, std::ios::binary | std::ios::trunc)
      << std::string("\x5e\x11\xa7\x03\xc2\x9b\x40\xee\x17\x6d\x88\x21\xf0\x3a\x9c\x54", 16);
  const Started third = start_program(args, {"VELMOR_LOAD_SLOT=1"}, display);
  ASSERT_TRUE(wait_for_message(third, "[guest] pad ")) << read_file(third.dir / "err");
  const std::string third_id = window_of();
  ASSERT_FALSE(third_id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(third_id));
  const auto first_picture = settled_picture(display, window);
  ASSERT_TRUE(first_picture);
  velmor::app::UiState state;
  const DialogLayout layout =
      dialog_layout(first_picture->width, first_picture->height, "Velmor",
                    [&] {
                      state.notice = "The state could not be loaded, it is not a saved state.";
                      velmor::menus::show_message_window(state, {});
                    },
                    {});
  const auto shown = [&](const velmor::testing::WindowPicture& p) {
    return share_of(p, layout.title_bar, layout.title_colour) > 0.6;
  };
  const auto message = picture_once(display, window, shown);
  EXPECT_TRUE(message && shown(*message)) << read_file(third.dir / "err");
  EXPECT_EQ(waitpid(third.pid, nullptr, WNOHANG), 0);  // the game runs on
  (void)::kill(third.pid, SIGTERM);
  const Ran refused = finish(third);
  EXPECT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_EQ(refused.err.find("loaded the state from"), std::string::npos) << refused.err;
}

// The two pictures agree inside the box (min x, min y, max x, max y).
bool same_region(const velmor::testing::WindowPicture& a, const velmor::testing::WindowPicture& b,
                 const std::array<int, 4>& box) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = std::max(box[1], 0); y <= std::min(box[3], a.height - 1); ++y) {
    for (int x = std::max(box[0], 0); x <= std::min(box[2], a.width - 1); ++x) {
      const auto i = static_cast<std::size_t>(y * a.width + x);
      if (a.pixels[i] != b.pixels[i]) return false;
    }
  }
  return true;
}

// The cheat file of the run's title: the one text file in the data folder's cheats folder.
std::string cheat_file_text(const fs::path& data) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data / "cheats", error)) {
    if (entry.path().extension() == ".txt") return read_file(entry.path());
  }
  return {};
}

// The pause panel's "Multiplayer" opens its window where a headless frame puts it; "Open" with
// the run's room port held by another listener shows why the room could not be opened in the
// message window, and the window's close button takes it away. "Cheats" opens the cheats
// window: a name and a code typed, "Add" writes the cheat to the title's cheat file and lists
// it ticked, and unticking its box writes it off. On an X server of its own for the keyboard
// focus and the pointer.
TEST(ProgramWindow, ThePauseMenusMultiplayerAndCheatsWindowsActThroughTheProgram) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  // A port held here for the whole test and given to the run as its room port: a fixed one was
  // held and let go by the same test of another run on the machine.
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  ASSERT_TRUE(::bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(blocker, 1) == 0 &&
              ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      << std::strerror(errno);
  const std::uint16_t room_port = ntohs(address.sin_port);

  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_multiplayer_cheats") / "data";
  fs::create_directories(data);
  std::ofstream(data / "settings.toml") << "room_port = " << room_port << "\n";
  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string(), (titles / "artwork.cxi").string()},
      {}, display);
  ASSERT_TRUE(wait_for_message(run, "[guest] pad ")) << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  const auto before = settled_picture(display, window);
  ASSERT_TRUE(before);
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  const auto paused = picture_showing(display, window, CREAM, &*before);
  ASSERT_TRUE(paused) << read_file(run.dir / "err");
  constexpr std::uint32_t RED = 0xFF2420DE;  // the primary face of "Resume"
  const auto face = box_of(*paused, RED, &*before, 100);
  ASSERT_TRUE(face);
  const int width = paused->width;
  const int height = paused->height;

  const auto click = [&](float x, float y) {
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(static_cast<int>(x)),
                               std::to_string(static_cast<int>(y))});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mouseup", "1"});
    ::usleep(200'000);
  };
  const auto click_rect = [&](const std::array<float, 4>& r) {
    click((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
  };
  // A pause panel button, placed from "Resume" as a headless panel of the window's size has it.
  velmor::app::UiState panel_state;
  panel_state.paused = true;
  velmor::menus::OverlayInputs inputs;
  inputs.ui = &panel_state;
  inputs.game_line = "Cinderwing";
  velmor::testing::UiHarness panel(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  for (int i = 0; i < 3; ++i) {
    panel.now += 0.02;
    panel.frame([&] { (void)velmor::menus::show_overlays(inputs); });
  }
  const auto panel_button = [&](const char* label) {
    const velmor::menus::kit::LoggedItem* resume = panel.item("Resume");
    const velmor::menus::kit::LoggedItem* item = panel.item(label);
    ASSERT_TRUE(resume && item) << label;
    click(static_cast<float>((*face)[0] + (*face)[2]) / 2 + (item->rect[0] + item->rect[2]) / 2 -
              (resume->rect[0] + resume->rect[2]) / 2,
          static_cast<float>((*face)[1] + (*face)[3]) / 2 + (item->rect[1] + item->rect[3]) / 2 -
              (resume->rect[1] + resume->rect[3]) / 2);
  };
  const auto title_shown = [](const DialogLayout& layout) {
    return [&layout](const velmor::testing::WindowPicture& p) {
      return share_of(p, layout.title_bar, layout.title_colour) > 0.6;
    };
  };

  // ---- Multiplayer ----
  velmor::app::UiState room_state;
  room_state.room_open = true;
  velmor::settings::Settings room_settings;
  velmor::menus::kit::TextureStore textures;
  const DialogLayout room = dialog_layout(width, height, "Multiplayer",
                                          [&] {
                                            (void)velmor::menus::show_multiplayer_window(
                                                room_state, room_settings, std::nullopt, textures);
                                          },
                                          {});
  panel_button("Multiplayer");
  const auto opened = picture_once(display, window, title_shown(room));
  ASSERT_TRUE(opened && title_shown(room)(*opened)) << read_file(run.dir / "err");
  click_rect(room.item("Open"));

  const std::string notice = fmt::format("The room could not be opened on port {}, {}", room_port,
                                         std::strerror(EADDRINUSE));
  velmor::app::UiState message_state;
  const DialogLayout message =
      dialog_layout(width, height, "Velmor",
                    [&] {
                      message_state.notice = notice;
                      velmor::menus::show_message_window(message_state, {});
                    },
                    {});
  const auto told = picture_once(display, window, title_shown(message));
  ASSERT_TRUE(told && title_shown(message)(*told)) << notice << "\n" << read_file(run.dir / "err");
  // As wide as that text: left of the title bar lies none of its colour.
  const std::array<float, 4> left_of = {message.title_bar[0] - 12, message.title_bar[1],
                                        message.title_bar[0] - 2, message.title_bar[3]};
  EXPECT_LT(share_of(*told, left_of, message.title_colour), 0.1);
  click_rect(message.item("OK"));
  ASSERT_TRUE(
      picture_once(display, window, [&](const auto& p) { return !title_shown(message)(p); }));
  // The title bar's close button: its right end, less the frame padding and half a line.
  const float bar_height = room.title_bar[3] - room.title_bar[1];
  click(room.title_bar[2] - 4 - (bar_height - 6) / 2, (room.title_bar[1] + room.title_bar[3]) / 2);
  const std::array<int, 4> room_box = {
      static_cast<int>(room.title_bar[0]), static_cast<int>(room.title_bar[1]),
      static_cast<int>(room.title_bar[2]), static_cast<int>(room.title_bar[3]) + 60};
  const auto closed = picture_once(
      display, window, [&](const auto& p) { return same_region(p, *paused, room_box); });
  ASSERT_TRUE(closed);
  EXPECT_TRUE(same_region(*closed, *paused, room_box)) << "the multiplayer window stayed";

  // ---- Cheats ----
  velmor::app::UiState cheat_state;
  cheat_state.cheats_open = true;
  std::vector<velmor::app::CheatRow> rows;
  const DialogLayout cheats =
      dialog_layout(width, height, "Cheats",
                    [&] { (void)velmor::menus::show_cheats_window(cheat_state, rows); }, {});
  panel_button("Cheats");
  const auto cheats_open = picture_once(display, window, title_shown(cheats));
  ASSERT_TRUE(cheats_open && title_shown(cheats)(*cheats_open)) << read_file(run.dir / "err");
  click_rect(cheats.item("cheat name"));
  (void)xdotool_on(display, {"type", "--delay", "120", "Moon jump"});
  click_rect(cheats.item("cheat code"));
  (void)xdotool_on(display, {"type", "--delay", "120", "00000000 00000000"});
  click_rect(cheats.item("Add"));
  const auto file_says = [&](bool enabled) {
    for (int i = 0; i < 200; ++i) {
      const std::string text = cheat_file_text(data);
      if (text.find("[Moon jump]") != std::string::npos &&
          text.find("00000000 00000000") != std::string::npos &&
          (text.find("*viviz_enabled") != std::string::npos) == enabled) {
        return true;
      }
      ::usleep(50'000);
    }
    ADD_FAILURE() << cheat_file_text(data);
    return false;
  };
  ASSERT_TRUE(file_says(true)) << read_file(run.dir / "err");

  // Listed, ticked: the box's check mark where a headless window with that cheat has it.
  rows = {velmor::app::CheatRow{.name = "Moon jump", .code = "00000000 00000000", .enabled = true}};
  std::uint32_t check_colour = 0;
  const DialogLayout listed =
      dialog_layout(width, height, "Cheats",
                    [&] {
                      (void)velmor::menus::show_cheats_window(cheat_state, rows);
                      check_colour = ImGui::GetColorU32(ImGuiCol_CheckMark);
                    },
                    {});
  const auto box = listed.item("cheat 0");
  const std::array<float, 4> tick = {box[0], box[1], box[0] + (box[3] - box[1]), box[3]};
  const auto ticked = picture_once(
      display, window, [&](const auto& p) { return share_of(p, tick, check_colour) > 0.05; });
  ASSERT_TRUE(ticked);
  EXPECT_GT(share_of(*ticked, tick, check_colour), 0.05);
  click_rect(tick);
  EXPECT_TRUE(file_says(false)) << read_file(run.dir / "err");

  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  (void)::close(blocker);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

std::uint32_t pixel_at(const velmor::testing::WindowPicture& p, float x, float y) {
  return p.pixels[static_cast<std::size_t>(static_cast<int>(y) * p.width + static_cast<int>(x))];
}

// The library picture's colour, #3CB45A, as the read-back gives it (R in the lowest byte).
bool is_picture_colour(std::uint32_t pixel) {
  const auto near = [](std::uint32_t a, std::uint32_t b) { return a + 6 >= b && b + 6 >= a; };
  return near(pixel & 0xFF, 0x3C) && near((pixel >> 8) & 0xFF, 0xB4) &&
         near((pixel >> 16) & 0xFF, 0x5A);
}

// How much brighter the picture's green channel is than the pixel's.
std::uint32_t green_of(std::uint32_t pixel) {
  return (pixel >> 8) & 0xFF;
}

// General mode's first screen in a real window with the OpenGL presenter: the bar, a card per
// dump of the games folder (one with an icon, one without, one encrypted) over the library
// picture, a second scan through "Refresh" that finds the dump added meanwhile, and the first
// card's "\u25B6 Play", which boots its title in place of the library. On an X server of its own.
TEST(ProgramWindow, TheLibraryShowsACardPerGameOverThePictureAndRefreshScansAgain) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "icon.cci")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_library");
  const fs::path data = dir / "data";
  const fs::path games = dir / "games";
  fs::create_directories(data);
  fs::create_directories(games);
  for (const char* name : {"icon.cci", "pad.cxi", "encrypted.cxi"}) {
    fs::copy_file(titles / name, games / name);
  }
  const fs::path picture = dir / "teal.png";
  ASSERT_TRUE(velmor::gpu::pack::write_png_rgba(picture, 64, 32,
                                                [](std::uint32_t, std::span<std::uint32_t> row) {
                                                  std::fill(row.begin(), row.end(), 0xFF5AB43CU);
                                                })
                  .has_value());
  {
    std::ofstream settings(data / "settings.toml");
    settings << "games = '" << games.string() << "'\nbackground = '" << picture.string()
             << "'\nbackground_opacity = 1.0\n";
  }
  const Started run = start_program({"--renderer", "gl", "--rasterizer", "software", "--mute",
                                     "--interpreter", "--data", data.string()},
                                    {}, display, false, false, VELMOR_GENERAL_PROGRAM);
  const std::string id = program_window(display, run, "^Velmor");
  ASSERT_FALSE(id.empty()) << read_file(run.dir / "err");
  // The window opens centred: as large as the screen it has to lie at its corner too, else its
  // right part is off the screen, where the pointer cannot go.
  (void)xdotool_on(display, {"windowsize", "--sync", id, "1280", "720"});
  (void)xdotool_on(display, {"windowmove", "--sync", id, "0", "0"});
  const Geometry g = geometry_of(display, id);
  ASSERT_EQ(g.x, 0);
  ASSERT_EQ(g.y, 0);
  const auto window = static_cast<std::uintptr_t>(std::stoul(id));
  auto items = library_items(games, static_cast<int>(g.width), static_cast<int>(g.height));
  const auto card0 = first_rect(items, "card 0");
  const auto card2 = first_rect(items, "card 2");
  const auto bar = first_rect(items, "Settings");
  ASSERT_TRUE(card0 && card2 && bar && !first_rect(items, "card 3"));

  // Waits for a read-back whose pixel at (x, y) passes the check.
  const auto shown_when =
      [&](const std::function<bool(const velmor::testing::WindowPicture&)>& ok) {
        std::optional<velmor::testing::WindowPicture> last;
        for (int i = 0; i < 200; ++i) {
          last = settled_picture(display, window);
          if (last && last->width >= g.width && ok(*last)) return last;
          ::usleep(50'000);
        }
        return last;
      };
  const float below_cards = ((*card2)[3] + static_cast<float>(g.height)) / 2;
  const float mid_x = static_cast<float>(g.width) / 2;
  const auto library_shown = shown_when([&](const velmor::testing::WindowPicture& p) {
    return is_picture_colour(pixel_at(p, mid_x, below_cards));
  });
  ASSERT_TRUE(library_shown.has_value());
  {
    const auto& p = *library_shown;
    // The picture fills the panel under the cards; the bar above it is no part of it.
    const std::uint32_t under = pixel_at(p, mid_x, below_cards);
    EXPECT_TRUE(is_picture_colour(under)) << std::hex << under;
    EXPECT_FALSE(is_picture_colour(pixel_at(p, mid_x, ((*bar)[1] + (*bar)[3]) / 2)));
    // Each card's frame darkens the picture behind it, in the margin above its content.
    for (const auto& card : {*card0, *card2}) {
      const std::uint32_t framed = pixel_at(p, mid_x, card[1] + 3);
      EXPECT_LT(green_of(framed) + 60, green_of(under)) << std::hex << framed;
    }
  }

  // A dump added meanwhile shows after "Refresh".
  fs::copy_file(titles / "title.cxi", games / "zz.cxi");
  items = library_items(games, static_cast<int>(g.width), static_cast<int>(g.height));
  const auto card3 = first_rect(items, "card 3");
  const auto refresh = first_rect(items, "Refresh");
  ASSERT_TRUE(card3 && refresh);
  (void)xdotool_on(display, {"mousemove", "--window", id,
                             std::to_string(static_cast<int>(((*refresh)[0] + (*refresh)[2]) / 2)),
                             std::to_string(static_cast<int>(((*refresh)[1] + (*refresh)[3]) / 2)),
                             "click", "1"});
  const auto rescanned = shown_when([&](const velmor::testing::WindowPicture& p) {
    return green_of(pixel_at(p, mid_x, (*card3)[1] + 3)) + 60 <
           green_of(pixel_at(p, mid_x, ((*card3)[3] + static_cast<float>(g.height)) / 2));
  });
  ASSERT_TRUE(rescanned.has_value());
  EXPECT_LT(green_of(pixel_at(*rescanned, mid_x, (*card3)[1] + 3)) + 60,
            green_of(pixel_at(*rescanned, mid_x, ((*card3)[3] + static_cast<float>(g.height)) / 2)))
      << "no fourth card after Refresh";

  // The first card's "\u25B6 Play" boots its dump (the one with an icon, first by name): the
  // window takes its title's name, and no part of the library's picture shows any more.
  const auto play = first_rect(items, "\u25B6 Play");
  ASSERT_TRUE(play);
  (void)xdotool_on(
      display,
      {"mousemove", "--window", id, std::to_string(static_cast<int>(((*play)[0] + (*play)[2]) / 2)),
       std::to_string(static_cast<int>(((*play)[1] + (*play)[3]) / 2)), "click", "1"});
  std::string name;
  for (int i = 0; i < 200 && name.find("Icon Title") == std::string::npos; ++i) {
    ::usleep(50'000);
    name = xdotool_on(display, {"getwindowname", id});
  }
  EXPECT_NE(name.find("Velmor - Icon Title - "), std::string::npos) << name;
  const auto booted = shown_when([&](const velmor::testing::WindowPicture& p) {
    return std::none_of(p.pixels.begin(), p.pixels.end(), is_picture_colour);
  });
  ASSERT_TRUE(booted.has_value());
  EXPECT_EQ(std::count_if(booted->pixels.begin(), booted->pixels.end(), is_picture_colour), 0)
      << "the library still shows";

  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.err.find("recompiling"), std::string::npos) << ran.err;
}

// A CIA whose one content is the runnable title program, under the given title ID.
std::vector<std::uint8_t> title_program_cia(std::uint64_t title) {
  const base::Bytes code = velmor::testing::guest::title_program_image();
  velmor::testing::NcchFields fields =
      velmor::testing::title_program_fields(velmor::testing::Bytes(code.begin(), code.end()));
  fields.program_id = title;
  fields.exheader.program_id = title;
  velmor::testing::CiaFields cia;
  cia.title_id = title;
  velmor::testing::CiaContent content;
  content.data = velmor::testing::ncch_image(fields).bytes;
  cia.contents.push_back(std::move(content));
  return velmor::testing::cia_image(cia).bytes;
}

std::uint32_t mode_of(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

// Download Play with the program as the guest: a room on 127.0.0.1 and a host System running
// the host program with a card and its child's decrypted copy live in this process; the
// program, in general mode, opens the multiplayer window from the library bar, joins the room,
// lists the host's offer and joins it through the offer row's "Join", stores the child as
// <data>/dlp/<title ID>.cia and boots it. On an X server of its own.
TEST(ProgramWindow, TheMultiplayerWindowJoinsADownloadPlayOfferAndBootsTheReceivedGame) {
  using velmor::core::services::dlp_test::CHILD_TITLE;
  auto room = velmor::core::room::Room::open(0, "Lakeside", "", 4);
  ASSERT_TRUE(room.has_value()) << room.error();
  const std::string address = fmt::format("127.0.0.1:{}", (*room)->port());
  auto host_client = velmor::core::room::RoomClient::join(address, "Tess", "");
  ASSERT_TRUE(host_client.has_value()) << host_client.error();

  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_download_play");
  const fs::path data = dir / "data";
  const fs::path games = dir / "games";
  fs::create_directories(data);
  fs::create_directories(games);
  const fs::path decrypted = dir / "decrypted.cia";
  {
    const std::vector<std::uint8_t> child = title_program_cia(CHILD_TITLE);
    std::ofstream(decrypted, std::ios::binary)
        .write(reinterpret_cast<const char*>(child.data()),
               static_cast<std::streamsize>(child.size()));
    std::ofstream settings(data / "settings.toml");
    settings << "games = '" << games.string() << "'\nnickname = 'Wren'\nroom_address = '" << address
             << "'\n";
  }
  const Started run = start_program({"--renderer", "gl", "--rasterizer", "software", "--mute",
                                     "--interpreter", "--data", data.string()},
                                    {}, display, false, false, VELMOR_GENERAL_PROGRAM);
  const std::string id = program_window(display, run, "^Velmor");
  ASSERT_FALSE(id.empty()) << read_file(run.dir / "err");
  const auto window = static_cast<std::uintptr_t>(std::stoul(id));
  const Geometry g = geometry_of(display, id);
  const int width = static_cast<int>(g.width);
  const int height = static_cast<int>(g.height);
  const auto click_rect = [&](const std::array<float, 4>& r) {
    (void)xdotool_on(
        display, {"mousemove", "--window", id, std::to_string(static_cast<int>((r[0] + r[2]) / 2)),
                  std::to_string(static_cast<int>((r[1] + r[3]) / 2))});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mouseup", "1"});
    ::usleep(200'000);
  };

  // Once the library's bar shows, its "Multiplayer", then the window's "Join" under the room's
  // address.
  const std::vector<velmor::menus::kit::LoggedItem> bar = library_items(games, width, height);
  const auto heading = first_rect(bar, "Velmor");
  const auto multiplayer = first_rect(bar, "Multiplayer");
  ASSERT_TRUE(heading && multiplayer);
  const auto bar_shown = [&](const velmor::testing::WindowPicture& p) {
    return ink_width(p, *heading, Ink::white) > 0;
  };
  const auto started = picture_once(display, window, bar_shown);
  ASSERT_TRUE(started && bar_shown(*started)) << read_file(run.dir / "err");
  click_rect(*multiplayer);
  velmor::app::UiState room_state;
  room_state.room_open = true;
  velmor::settings::Settings room_settings;
  room_settings.nickname = "Wren";
  room_settings.room_address = address;
  velmor::menus::kit::TextureStore textures;
  std::optional<velmor::menus::RoomView> view;
  const auto multiplayer_layout = [&] {
    return dialog_layout(width, height, "Multiplayer",
                         [&] {
                           (void)velmor::menus::show_multiplayer_window(room_state, room_settings,
                                                                        view, textures);
                         },
                         {});
  };
  const DialogLayout outside = multiplayer_layout();
  const auto window_shown = [&](const velmor::testing::WindowPicture& p) {
    return share_of(p, outside.title_bar, outside.title_colour) > 0.6;
  };
  const auto opened = picture_once(display, window, window_shown);
  ASSERT_TRUE(opened && window_shown(*opened)) << read_file(run.dir / "err");
  click_rect(outside.item("Join"));
  bool joined = false;
  for (int i = 0; i < 200 && !joined; ++i) {
    joined = (*host_client)->members().size() == 2;
    if (!joined) ::usleep(50'000);
  }
  ASSERT_TRUE(joined) << read_file(run.dir / "err");

  // The host offers its child once the guest is in the room: its program waits a while only.
  velmor::core::SystemConfig host_config;
  host_config.dlp_child_path = decrypted;
  auto host = velmor::core::System::create(host_config);
  const auto card = velmor::core::services::dlp_test::dlp_card(velmor::testing::TITLE_ID, 0x200);
  host->image = velmor::core::services::dlp_test::open_card(card.bytes);
  ASSERT_NE(host->image, nullptr);
  host->room = (*host_client)->link();
  namespace gp = velmor::core::services::guest_program;
  const gp::FrameFeed feed{50'000, velmor::core::kernel::TICKS_PER_SECOND / 60,
                           [](velmor::core::System& system, std::uint32_t) {
                             velmor::core::services::Uds::tick(system);
                             velmor::core::services::Dlp::tick(system);
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           }};
  std::jthread host_thread(
      [&] { (void)gp::run(*host, velmor::testing::guest::dlp_host_program_image(), &feed); });

  // The offer row as the window lists it: the child's title from its SMDH, then "Join".
  velmor::app::DlpOfferRow row{.title = "Cinderwing",
                               .host = "Tess",
                               .joinable = true,
                               .title_id = CHILD_TITLE,
                               .guest_limit = 4};
  view =
      velmor::menus::RoomView{.room_name = "Lakeside",
                              .members = {{.name = "Tess"}, {.name = "Wren"}},
                              .download_play = velmor::menus::DownloadPlayView{
                                  .offers = {velmor::menus::download_play_offer(row, card.smdh)}}};
  const DialogLayout offered = multiplayer_layout();
  const auto offer_title = offered.item("offer 0");
  const auto title_ink = [&](const velmor::testing::WindowPicture& p) {
    return static_cast<float>(ink_width(p, offer_title, Ink::white));
  };
  const float half_title = (offer_title[2] - offer_title[0]) / 2;
  const auto listed =
      picture_once(display, window, [&](const auto& p) { return title_ink(p) > half_title; });
  ASSERT_TRUE(listed);
  ASSERT_GT(title_ink(*listed), half_title) << "no offer row\n" << read_file(run.dir / "err");
  click_rect(offered.item("join offer 0"));

  // Received, stored as the host's copy, and booted.
  EXPECT_TRUE(wait_for_message(run, fmt::format("title={:016X}", CHILD_TITLE)))
      << read_file(run.dir / "err");
  host_thread.join();
  const fs::path stored = data / "dlp" / fmt::format("{:016X}.cia", CHILD_TITLE);
  EXPECT_EQ(mode_of(stored), 0600u);
  EXPECT_EQ(read_file(stored), read_file(decrypted));

  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.err.find("Download Play could not start the game"), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace velmor::main
