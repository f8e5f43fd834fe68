// The pause screen's hide hint through the program: the port's title reports its screens, and
// while its own menu is up the window's bottom-right corner tells which key hides the bottom
// screen; the same title under another title's ID reports nothing and gets no hint.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/display/own_display.hpp"
#include "testing/display/window_pixels.hpp"
#include "velmor-main/testing/program_test_support.hpp"

namespace velmor::main {
namespace {

// T is the console's Y, which raises the hook title's menu or takes it away. Held 300 ms, as a
// hand would: a press let go within one slow frame is lost.
void press_console_y(const std::string& display) {
  (void)xdotool_on(display, {"keydown", "t"});
  ::usleep(300'000);
  (void)xdotool_on(display, {"keyup", "t"});
  ::usleep(300'000);
}

// The label's ink in the window's bottom-right quarter: the box of its light, warm pixels (the
// cream text over the black of a title that draws nothing; its edges are blended darker), none
// when there are none.
std::optional<std::array<int, 4>> corner_label(const velmor::testing::WindowPicture& p) {
  std::optional<std::array<int, 4>> box;
  for (int y = p.height * 3 / 4; y < p.height; ++y) {
    for (int x = p.width * 3 / 4; x < p.width; ++x) {
      const std::uint32_t px = p.pixels[static_cast<std::size_t>(y * p.width + x)];
      const std::uint32_t r = px & 0xFF;
      const std::uint32_t g = (px >> 8) & 0xFF;
      const std::uint32_t b = (px >> 16) & 0xFF;
      if (r < 0xC0 || g < 0xB8 || b < 0xA8 || r < b) continue;
      if (!box) box = std::array<int, 4>{x, y, x, y};
      (*box)[0] = std::min((*box)[0], x);
      (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x);
      (*box)[3] = std::max((*box)[3], y);
    }
  }
  return box;
}

struct HintRun {
  std::optional<std::array<int, 4>> label;  // while the title's menu is up
  bool gone_again = false;                  // once the menu went down
  int width = 0;
  int height = 0;
};

// Runs `title` in the program's window, raises the title's menu and lowers it again.
HintRun run_with_menu(const std::string& title, const char* program, const std::string& name) {
  HintRun result;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  EXPECT_FALSE(display.empty());
  if (display.empty()) return result;
  const fs::path data = scratch("pause_hint_" + name) / "data";
  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string(), (titles / title).string()}, {},
      display, false, false, program);
  const std::string id = program_window(display, run, ".");
  EXPECT_FALSE(id.empty()) << read_file(run.dir / "err");
  if (!id.empty()) {
    const auto window = static_cast<std::uintptr_t>(std::stoull(id));
    (void)xdotool_on(display, {"windowfocus", "--sync", id});
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
    // The title's frames run a while before anything is pressed.
    EXPECT_TRUE(frame_after(display, id, 1'500'000).has_value());
    const auto before = settled_picture(display, window);
    EXPECT_TRUE(before);
    if (before) {
      EXPECT_FALSE(corner_label(*before)) << "a label before the title's menu";
      result.width = before->width;
      result.height = before->height;
      press_console_y(display);
      // Looked for over a few seconds: the hint comes with the frame that reads the menu.
      for (int i = 0; i < 60 && !result.label; ++i) {
        const auto now = settled_picture(display, window);
        if (now) result.label = corner_label(*now);
        if (!result.label) ::usleep(50'000);
      }
      press_console_y(display);
      for (int i = 0; i < 60 && !result.gone_again; ++i) {
        const auto now = settled_picture(display, window);
        result.gone_again = now && !corner_label(*now);
        if (!result.gone_again) ::usleep(50'000);
      }
    }
  }
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  return result;
}

TEST(ProgramPauseHint, ThePortTitlesPauseScreenShowsTheHideHint) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "hook.cxi")) << "no fixture titles in " << titles;
  const HintRun port = run_with_menu("hook.cxi", VELMOR_PROGRAM, "port");
  ASSERT_TRUE(port.label) << "no hint over the title's pause screen";
  // "H · Hide bottom screen": its area anchored 12 points from the right and 10 from the bottom,
  // the text's ink inside it by the area's padding.
  const auto [left, top, right, bottom] = *port.label;
  EXPECT_LE(right, port.width - 12);
  EXPECT_GE(right, port.width - 32);
  EXPECT_LE(bottom, port.height - 10);
  EXPECT_GE(bottom, port.height - 32);
  EXPECT_GT(right - left, 60);
  EXPECT_LT(bottom - top, 30);
  EXPECT_TRUE(port.gone_again);

  const HintRun other = run_with_menu("hook_general.cxi", VELMOR_GENERAL_PROGRAM, "other");
  EXPECT_FALSE(other.label) << "a title that reports no screens got the hint";
}

}  // namespace
}  // namespace velmor::main
