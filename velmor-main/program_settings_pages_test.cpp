// The settings pages through the program's window, each in an X server of its own: their rows
// saved and applied, the mods, controls, system and updates categories.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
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
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/display/window_pixels.hpp"
#include "testing/ui/ui_harness.hpp"
#include "velmor-gpu/src/pack/png_write.hpp"
#include "velmor-main/testing/program_test_support.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/menus/cheats.hpp"
#include "velmor/src/menus/dialogs/keyboard_window.hpp"
#include "velmor/src/menus/dialogs/message_window.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/library/library_screen.hpp"
#include "velmor/src/menus/multiplayer.hpp"
#include "velmor/src/menus/overlay/overlay_inputs.hpp"
#include "velmor/src/menus/overlay/show_overlays.hpp"
#include "velmor/src/menus/settings_page/settings_page.hpp"
#include "velmor/src/menus/setup/setup_window.hpp"
#include "velmor/src/qel_options/bindings/binding_rows.hpp"
#include "velmor/src/qel_options/window/picker_rows.hpp"
#include "velmor/src/qel_options/window/settings_window.hpp"
#include "velmor/src/saves/save_files.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::main {
namespace {

// Where a headless frame of the window's size puts the item `label` of the settings page on
// `state`'s category, placed by the page's cream box in `seen`; `open` is clicked first in the
// headless frames (a combo box, for its list's entries), and the wheel turned `wheel_steps`
// down over the item `wheel_at` (the category scrolled as the program scrolls it). `prepare`
// sets what else the program's menu state holds.
std::optional<std::array<int, 2>> settings_page_item(
    const velmor::testing::WindowPicture& seen, std::uint8_t category, const std::string& label,
    const std::string& open = {}, const std::string& wheel_at = {}, int wheel_steps = 0,
    const std::function<void(velmor::app::UiState&)>& prepare = {}) {
  const auto cream = box_of(seen, CREAM);
  if (!cream) return std::nullopt;
  velmor::app::UiState state;
  state.settings_open = true;
  state.menu_page = category;
  if (prepare) prepare(state);
  velmor::settings::Settings settings;
  velmor::testing::UiHarness page(
      ImVec2(static_cast<float>(seen.width), static_cast<float>(seen.height)));
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      page.now += 0.02;
      page.frame([&] {
        velmor::menus::SettingsPageInputs in{
            .ui = state, .settings = settings, .console_style = true, .request_redraw = {}};
        (void)velmor::menus::show_settings_page(in);
      });
    }
  };
  frames(30);
  if (!wheel_at.empty()) {
    const velmor::menus::kit::LoggedItem* over = page.item(wheel_at);
    if (over == nullptr) return std::nullopt;
    page.mouse = ImVec2((over->rect[0] + over->rect[2]) / 2, (over->rect[1] + over->rect[3]) / 2);
    frames(1);
    for (int i = 0; i < wheel_steps; ++i) {
      page.wheel = -1;
      frames(1);
    }
    page.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frames(10);
  }
  if (!open.empty()) {
    const velmor::menus::kit::LoggedItem* box = page.item(open);
    if (box == nullptr) return std::nullopt;
    page.mouse = ImVec2((box->rect[0] + box->rect[2]) / 2, (box->rect[1] + box->rect[3]) / 2);
    frames(1);
    page.mouse_down = true;
    frames(1);
    page.mouse_down = false;
    frames(2);
  }
  ImGui::SetCurrentContext(page.context());
  const ImGuiWindow* window = ImGui::FindWindowByName("###qel options");
  // The list's entries are logged before their box: the first of the label is the entry.
  const velmor::menus::kit::LoggedItem* item = nullptr;
  for (const auto& logged : page.items()) {
    if (logged.label == label) {
      item = &logged;
      break;
    }
  }
  if (window == nullptr || item == nullptr) return std::nullopt;
  // The cream fill starts inside the 1.5 px outline.
  const float dx = static_cast<float>((*cream)[0]) - 1 - window->Pos.x;
  const float dy = static_cast<float>((*cream)[1]) - 1 - window->Pos.y;
  return std::array<int, 2>{static_cast<int>((item->rect[0] + item->rect[2]) / 2 + dx),
                            static_cast<int>((item->rect[1] + item->rect[3]) / 2 + dy)};
}

// Where the console pause panel in `paused` has its "Settings": the red face of "Resume" moved
// by the two buttons' distance in a headless frame of the panel at the picture's size. None
// without the face or the frame's buttons.
std::optional<std::array<int, 2>> pause_panel_settings(
    const velmor::testing::WindowPicture& paused) {
  constexpr std::uint32_t RED = 0xFF2420DE;  // the primary face of "Resume"
  const auto face = box_of(paused, RED, nullptr, 100);
  if (!face) return std::nullopt;
  velmor::app::UiState panel_state;
  panel_state.paused = true;
  velmor::menus::OverlayInputs inputs;
  inputs.ui = &panel_state;
  inputs.console_style = true;
  inputs.game_line = "Cinderwing";
  velmor::testing::UiHarness panel(
      ImVec2(static_cast<float>(paused.width), static_cast<float>(paused.height)));
  for (int i = 0; i < 3; ++i) {
    panel.now += 0.02;
    panel.frame([&] { (void)velmor::menus::show_overlays(inputs); });
  }
  const velmor::menus::kit::LoggedItem* resume = panel.item("Resume");
  const velmor::menus::kit::LoggedItem* settings = panel.item("Settings");
  if (resume == nullptr || settings == nullptr) return std::nullopt;
  const auto centre = [](const std::array<float, 4>& r, int axis) {
    return (r[static_cast<std::size_t>(axis)] + r[static_cast<std::size_t>(axis) + 2]) / 2;
  };
  return std::array<int, 2>{static_cast<int>(static_cast<float>((*face)[0] + (*face)[2]) / 2.0F +
                                             centre(settings->rect, 0) - centre(resume->rect, 0)),
                            static_cast<int>(static_cast<float>((*face)[1] + (*face)[3]) / 2.0F +
                                             centre(settings->rect, 1) - centre(resume->rect, 1))};
}

// The pause menu's "Settings" opens the settings page in its place; "Audio & Window", "Mute"
// and the window-mode list's "Windowed Borderless" are saved to settings.toml and the window
// takes the monitor without decorations; "← Back" brings the pause menu back. Under openbox,
// whose decorations a borderless window loses.
TEST(ProgramSettingsPages, ThePauseMenusSettingsOpensThePageWhoseRowsAreSavedAndApplied) {
  constexpr int MONITOR_WIDTH = 1920;
  constexpr int MONITOR_HEIGHT = 1080;
  const velmor::testing::OwnDisplay own("1920x1080x24", true);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_settings_page") / "data";
  const Started run =
      start_program({"--test-pattern", "--renderer", "gl", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
      << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  const auto pattern = picture_once(display, window, centre_drawn);
  ASSERT_TRUE(pattern);
  const auto click = [&](int x, int y) {
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mouseup", "1"});
    ::usleep(100'000);
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  };
  // The cream box once it is about `width` wide.
  const auto cream_of_width =
      [&](int least, int most, int tries = 100) -> std::optional<velmor::testing::WindowPicture> {
    for (int i = 0; i < tries; ++i) {
      auto seen = settled_picture(display, window);
      if (seen) {
        const auto box = box_of(*seen, CREAM);
        if (box && (*box)[2] - (*box)[0] + 1 >= least && (*box)[2] - (*box)[0] + 1 <= most)
          return seen;
      }
      ::usleep(50'000);
    }
    return std::nullopt;
  };

  // Escape, then "Settings" where a headless frame of the pause panel puts it from "Resume",
  // whose red face the picture shows; the page as it settles, 660 wide.
  std::string open_failure;
  const auto open_page = [&]() -> std::optional<velmor::testing::WindowPicture> {
    (void)xdotool_on(display, {"key", "--window", id, "Escape"});
    // A loaded machine draws a frame or two a second, so the panel takes its time to settle.
    const auto paused = cream_of_width(384, 390, 300);
    if (!paused) {
      open_failure = "no pause panel";
      return std::nullopt;
    }
    const auto target = pause_panel_settings(*paused);
    if (!target) {
      open_failure = "no headless panel";
      return std::nullopt;
    }
    // A click the loaded program drops is given again while the panel is still shown.
    for (int attempt = 0; attempt < 3; ++attempt) {
      click((*target)[0], (*target)[1]);
      ::usleep(300'000);
      if (auto shown = cream_of_width(654, 660, 200)) return shown;
      if (!cream_of_width(384, 390, 10)) break;
    }
    open_failure = "no settings page after the click";
    return std::nullopt;
  };
  const auto page_as_stored = [&](const velmor::testing::WindowPicture& p,
                                  const std::string& name) {
    const auto box = box_of(p, CREAM);
    return box ? panel_as_stored(p, *box, name) : ::testing::AssertionFailure() << "no page";
  };
  const auto page = open_page();
  ASSERT_TRUE(page) << open_failure << "\n" << read_file(run.dir / "err");
  EXPECT_TRUE(page_as_stored(*page, "settings_page_pattern"));

  const auto tab = settings_page_item(*page, 0, "Audio & Window");
  ASSERT_TRUE(tab);
  // A loaded machine draws few frames a second: the category is shown once the page changes.
  bool switched = false;
  for (int attempt = 0; attempt < 2 && !switched; ++attempt) {
    click((*tab)[0], (*tab)[1]);
    for (int i = 0; i < 60 && !switched; ++i) {
      const auto seen = settled_picture(display, window);
      switched = seen && seen->pixels != page->pixels;
      if (!switched) ::usleep(50'000);
    }
  }
  ASSERT_TRUE(switched);
  ::usleep(400'000);
  auto audio = settled_picture(display, window);
  ASSERT_TRUE(audio);
  const auto mute = settings_page_item(*audio, 1, "Mute");
  ASSERT_TRUE(mute);
  click((*mute)[0], (*mute)[1]);
  EXPECT_TRUE(wait_for_file_text(data / "settings.toml", "mute = true\n"))
      << read_file(data / "settings.toml");

  audio = settled_picture(display, window);
  ASSERT_TRUE(audio);
  const auto combo = settings_page_item(*audio, 1, "qel_audio_window_mode");
  ASSERT_TRUE(combo);
  click((*combo)[0], (*combo)[1]);
  ::usleep(300'000);
  const auto borderless =
      settings_page_item(*audio, 1, "Windowed Borderless", "qel_audio_window_mode");
  ASSERT_TRUE(borderless);
  click((*borderless)[0], (*borderless)[1]);
  EXPECT_TRUE(wait_for_file_text(data / "settings.toml", "window_mode = \"borderless\"\n"))
      << read_file(data / "settings.toml");
  Geometry g;
  for (int i = 0; i < 80; ++i) {
    g = geometry_of(display, id);
    if (g.width == MONITOR_WIDTH && g.height == MONITOR_HEIGHT) break;
    ::usleep(50'000);
  }
  EXPECT_EQ(g.width, MONITOR_WIDTH);
  EXPECT_EQ(g.height, MONITOR_HEIGHT);
  // Without decorations: the window's outer frame is its own size.
  const std::string info = output_of({"xwininfo", "-display", display, "-id", id});
  EXPECT_NE(info.find("Width: " + std::to_string(MONITOR_WIDTH)), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left X:  0"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  0"), std::string::npos) << info;

  // "← Back" on the page of the new size: the pause menu again. The row's button reads
  // "Windowed" now, as the stored page shows it.
  ::usleep(300'000);
  const auto grown = cream_of_width(654, 660);
  ASSERT_TRUE(grown);
  EXPECT_TRUE(page_as_stored(*grown, "settings_page_borderless"));
  const auto back = settings_page_item(*grown, 1, "\u2190 Back");
  ASSERT_TRUE(back);
  bool back_shown = false;
  for (int attempt = 0; attempt < 3 && !back_shown; ++attempt) {
    click((*back)[0], (*back)[1]);
    back_shown = cream_of_width(384, 390, 200).has_value();
    if (!back_shown && !cream_of_width(654, 660, 10)) break;
  }
  EXPECT_TRUE(back_shown);
  // Escape on the page goes back as "← Back" does, to the pause menu, and Escape there leaves
  // the pattern alone.
  const auto pattern_alone = [&] {
    for (int i = 0; i < 100; ++i) {
      const auto now = settled_picture(display, window);
      if (now && !box_of(*now, CREAM)) return true;
      ::usleep(50'000);
    }
    return false;
  };
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  ASSERT_TRUE(pattern_alone());
  ASSERT_TRUE(open_page());
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  EXPECT_TRUE(cream_of_width(384, 390).has_value());
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  const bool alone = pattern_alone();
  EXPECT_TRUE(alone);
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// Hovering a row of the settings page over the running pattern shows its hover text as a light
// box of dark text, all inside the window. Under openbox, in an X server of its own.
TEST(ProgramSettingsPages, AHoveredRowsTextIsDarkOnALightBoxInsideTheWindow) {
  const velmor::testing::OwnDisplay own("1280x720x24", true);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_hover_text") / "data";
  const Started run =
      start_program({"--test-pattern", "--renderer", "gl", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
      << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  ASSERT_TRUE(picture_once(display, window, centre_drawn));
  const auto move = [&](int x, int y) {
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
  };
  const auto cream_of_width = [&](int least, int most,
                                  int tries) -> std::optional<velmor::testing::WindowPicture> {
    for (int i = 0; i < tries; ++i) {
      auto seen = settled_picture(display, window);
      if (seen) {
        const auto box = box_of(*seen, CREAM);
        if (box && (*box)[2] - (*box)[0] + 1 >= least && (*box)[2] - (*box)[0] + 1 <= most)
          return seen;
      }
      ::usleep(50'000);
    }
    return std::nullopt;
  };
  // The pause panel, then its "Settings" where a headless frame puts it from "Resume".
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  const auto paused = cream_of_width(384, 390, 300);
  ASSERT_TRUE(paused) << read_file(run.dir / "err");
  constexpr std::uint32_t RED = 0xFF2420DE;  // the panel's and the page's red
  const auto target = pause_panel_settings(*paused);
  ASSERT_TRUE(target);
  std::optional<velmor::testing::WindowPicture> page;
  for (int attempt = 0; attempt < 3 && !page; ++attempt) {
    move((*target)[0], (*target)[1]);
    ::usleep(200'000);
    (void)xdotool_on(display, {"click", "1"});
    ::usleep(300'000);
    move(1, 1);
    page = cream_of_width(654, 660, 200);
  }
  ASSERT_TRUE(page) << read_file(run.dir / "err");
  ::usleep(500'000);
  const auto before = settled_picture(display, window);
  ASSERT_TRUE(before);
  // The Backend row's list box, whose hover text is the row's.
  const auto backend = settings_page_item(*before, 0, "qel_renderer");
  ASSERT_TRUE(backend);
  move((*backend)[0], (*backend)[1]);
  std::optional<std::array<int, 4>> changed;
  std::optional<velmor::testing::WindowPicture> hovered;
  for (int i = 0; i < 100 && !changed; ++i) {
    ::usleep(100'000);
    hovered = settled_picture(display, window);
    if (!hovered || hovered->width != before->width || hovered->height != before->height) continue;
    // What changed right of the pointer, but for the list box's outline, which turns red: the
    // hover text's box.
    std::array<int, 4> box = {hovered->width, hovered->height, -1, -1};
    for (int y = 0; y < hovered->height; ++y) {
      for (int x = (*backend)[0] + 8; x < hovered->width; ++x) {
        const auto at = static_cast<std::size_t>(y * hovered->width + x);
        if (hovered->pixels[at] == before->pixels[at] || hovered->pixels[at] == RED) continue;
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
      }
    }
    if (box[2] >= box[0] + 20 && box[3] >= box[1] + 8) changed = box;
  }
  ASSERT_TRUE(changed) << "no hover text appeared";
  const auto& box = *changed;
  EXPECT_GE(box[0], 0);
  EXPECT_LT(box[2], hovered->width);
  EXPECT_LT(box[3], hovered->height);
  const auto luminance = [](std::uint32_t p) {
    return (299 * (p & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * ((p >> 16) & 0xFF)) / 1000;
  };
  std::size_t light = 0;
  std::size_t dark = 0;
  std::size_t all = 0;
  for (int y = box[1]; y <= box[3]; ++y) {
    for (int x = box[0]; x <= box[2]; ++x) {
      const auto l = luminance(hovered->pixels[static_cast<std::size_t>(y * hovered->width + x)]);
      ++all;
      if (l >= 200) ++light;
      if (l <= 80) ++dark;
    }
  }
  // Mostly the light fill (the tight box is half text), with dark text and outline in it.
  EXPECT_GT(light * 2, all) << light << " light of " << all;
  EXPECT_GT(dark * 50, all) << dark << " dark of " << all;
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// A mod placed in the data folder before the start shows as a card on the settings page's
// "Mods" category over the running port title; its "X", then "Confirm", remove its folder and
// its entry in mods.json. On an X server of its own for the keyboard focus.
TEST(ProgramSettingsPages, TheModsCategoryShowsAnInstalledModAndItsRemovalReachesTheDataFolder) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1920x1080x24", true);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_mods_page");
  const fs::path data = dir / "data";
  const fs::path root = data / "mods" / "00040000000F7E00";
  // The folder opener writes down the folder it was given.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '"
                                  << (dir / "opened").string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  fs::create_directories(root / "library" / "night_sky");
  std::ofstream(root / "library" / "night_sky" / "readme.txt") << "sky";
  std::ofstream(root / "mods.json")
      << R"({"version": 1, "mods": [{"id": "night_sky", "name": "Night Sky", "author": "A", )"
      << R"("version": "1.0", "file_count": 1, "size_bytes": 2048}]})";
  velmor::app::seams::ModEntry listed;
  listed.id = "night_sky";
  listed.name = "Night Sky";
  listed.author = "A";
  listed.version = "1.0";
  listed.file_count = 1;
  listed.size_bytes = 2048;

  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string(), (titles / "artwork.cxi").string()},
      {"PORTLIGHT=1", "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
      display);
  ASSERT_TRUE(wait_for_message(run, "[guest] pad ")) << read_file(run.dir / "err");
  std::string id = xdotool_on(display, {"search", "--sync", "--pid", std::to_string(run.pid)});
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  const auto click = [&](const std::array<int, 2>& at) {
    (void)xdotool_on(display,
                     {"mousemove", "--window", id, std::to_string(at[0]), std::to_string(at[1])});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mouseup", "1"});
    ::usleep(100'000);
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  };
  // The settled picture once it differs from `before` and shows a cream box of the width. A
  // loaded run draws a frame or two a second, so a category's fade can look settled between
  // two frames: the picture counts once it stands for half a second.
  const auto changed_from = [&](const velmor::testing::WindowPicture* before, int least,
                                int most) -> std::optional<velmor::testing::WindowPicture> {
    for (int i = 0; i < 120; ++i) {
      auto seen = settled_picture(display, window);
      if (seen && (before == nullptr || seen->pixels != before->pixels)) {
        const auto box = box_of(*seen, CREAM);
        if (box && (*box)[2] - (*box)[0] + 1 >= least && (*box)[2] - (*box)[0] + 1 <= most) {
          ::usleep(500'000);
          const auto again = settled_picture(display, window);
          if (again && again->pixels == seen->pixels) return seen;
          continue;
        }
      }
      ::usleep(50'000);
    }
    return std::nullopt;
  };

  // Escape, then "Settings" where a headless frame of the pause panel puts it from "Resume".
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  const auto paused = changed_from(nullptr, 384, 390);
  ASSERT_TRUE(paused) << read_file(run.dir / "err");
  const auto target = pause_panel_settings(*paused);
  ASSERT_TRUE(target);
  click(*target);
  const auto page = changed_from(&*paused, 654, 660);
  ASSERT_TRUE(page) << read_file(run.dir / "err");

  // "Mods": the card of the mod, whose "X" asks for the confirmation.
  const auto tab = settings_page_item(*page, 0, "Mods");
  ASSERT_TRUE(tab);
  click(*tab);
  const auto mods = changed_from(&*page, 654, 660);
  ASSERT_TRUE(mods);
  const auto with_mod = [&](velmor::app::UiState& state) { state.installed_mods = {listed}; };
  const auto remove = settings_page_item(*mods, 4, "X", {}, {}, 0, with_mod);
  ASSERT_TRUE(remove);
  click(*remove);
  const auto asking = changed_from(&*mods, 654, 660);
  ASSERT_TRUE(asking);
  const auto confirm =
      settings_page_item(*asking, 4, "Confirm", {}, {}, 0, [&](velmor::app::UiState& state) {
        with_mod(state);
        state.mods = std::make_unique<velmor::app::seams::NoModManager>();
        state.mods->pending_removal() = "night_sky";
      });
  ASSERT_TRUE(confirm);
  // Before the click the mod is all there.
  EXPECT_TRUE(fs::is_directory(root / "library" / "night_sky"));
  click(*confirm);
  bool removed = false;
  for (int i = 0; i < 100 && !removed; ++i) {
    removed = !fs::exists(root / "library" / "night_sky") &&
              read_file(root / "mods.json").find("night_sky") == std::string::npos;
    if (!removed) ::usleep(50'000);
  }
  EXPECT_TRUE(removed) << read_file(root / "mods.json");
  // The card is gone; "Open Mods Folder" makes the title's mods folders and shows the root.
  const auto emptied = changed_from(&*asking, 654, 660);
  ASSERT_TRUE(emptied);
  const auto folder = settings_page_item(*emptied, 4, "Open Mods Folder");
  ASSERT_TRUE(folder);
  click(*folder);
  EXPECT_TRUE(wait_for_file_text(dir / "opened", root.string())) << read_file(run.dir / "err");
  EXPECT_TRUE(fs::is_directory(root / "romfs"));
  EXPECT_TRUE(fs::is_directory(root / "textures"));
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// The settings page's Controls: a binding button waits for the next key, which settings.toml
// then holds and the button shows; Escape ends a capture and leaves the page open; the right
// button binds the sprint slot. The Controller category without pads: the grey dot and "No
// controller detected", and "Calibrate Gyro" without a motion device changes nothing.
TEST(ProgramSettingsPages,
     TheControlsPagesBindingButtonsTakeTheNextKeyOrButtonIntoTheSettingsFile) {
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_settings_controls") / "data";
  fs::create_directories(data);
  std::ofstream(data / "settings.toml")
      << "qel_defaults_applied = true\n[keys]\nzl = \"Unbound\"\n";
  const Started run =
      start_program({"--test-pattern", "--renderer", "gl", "--data", data.string()}, {}, display);
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
      << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  const auto move = [&](const std::array<int, 2>& at) {
    (void)xdotool_on(display,
                     {"mousemove", "--window", id, std::to_string(at[0]), std::to_string(at[1])});
    ::usleep(200'000);
  };
  move({1, 1});
  const auto click = [&](const std::array<int, 2>& at) {
    move(at);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mouseup", "1"});
    ::usleep(300'000);
  };
  // The picture once it differs from `before` and then holds still.
  const auto changed_from = [&](const velmor::testing::WindowPicture& before) {
    for (int i = 0; i < 100; ++i) {
      auto seen = settled_picture(display, window);
      if (seen && seen->pixels != before.pixels) {
        ::usleep(300'000);
        return settled_picture(display, window);
      }
      ::usleep(50'000);
    }
    return std::optional<velmor::testing::WindowPicture>{};
  };
  const auto page_box = [&](const velmor::testing::WindowPicture& p) {
    const auto box = box_of(p, CREAM);
    return box && (*box)[2] - (*box)[0] + 1 >= 654 && (*box)[2] - (*box)[0] + 1 <= 660;
  };
  // A primary face, hovered or not, in the middle of the button at `at`.
  const auto primary_at = [](const velmor::testing::WindowPicture& p,
                             const std::array<int, 2>& at) {
    int red = 0;
    for (int dy = -8; dy <= 8; ++dy) {
      for (int dx = -60; dx <= 60; ++dx) {
        const auto i = static_cast<std::size_t>((at[1] + dy) * p.width + at[0] + dx);
        const bool face =
            i < p.pixels.size() && (p.pixels[i] == 0xFF2420DE || p.pixels[i] == 0xFF302EEC);
        red += face ? 1 : 0;
      }
    }
    return red > 200;
  };

  // Escape, then "Settings" where a headless frame of the pause panel puts it from "Resume".
  std::optional<velmor::testing::WindowPicture> pattern;
  for (int i = 0; i < 100 && !pattern; ++i) {
    pattern = settled_picture(display, window);
    if (pattern && pattern->pixels[static_cast<std::size_t>(pattern->height / 2 * pattern->width +
                                                            pattern->width / 2)] == 0xFF000000)
      pattern.reset();
    if (!pattern) ::usleep(50'000);
  }
  ASSERT_TRUE(pattern);
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  const auto paused = changed_from(*pattern);
  ASSERT_TRUE(paused);
  const auto face = box_of(*paused, 0xFF2420DE, nullptr, 100);
  ASSERT_TRUE(face);
  velmor::app::UiState panel_state;
  panel_state.paused = true;
  velmor::menus::OverlayInputs inputs;
  inputs.ui = &panel_state;
  inputs.console_style = true;
  inputs.game_line = "Cinderwing";
  velmor::testing::UiHarness panel(
      ImVec2(static_cast<float>(paused->width), static_cast<float>(paused->height)));
  for (int i = 0; i < 3; ++i) {
    panel.now += 0.02;
    panel.frame([&] { (void)velmor::menus::show_overlays(inputs); });
  }
  const velmor::menus::kit::LoggedItem* resume = panel.item("Resume");
  const velmor::menus::kit::LoggedItem* settings_button = panel.item("Settings");
  ASSERT_TRUE(resume && settings_button);
  const auto centre = [](const std::array<float, 4>& r, int axis) {
    return (r[static_cast<std::size_t>(axis)] + r[static_cast<std::size_t>(axis) + 2]) / 2;
  };
  click({static_cast<int>(static_cast<float>((*face)[0] + (*face)[2]) / 2.0F +
                          centre(settings_button->rect, 0) - centre(resume->rect, 0)),
         static_cast<int>(static_cast<float>((*face)[1] + (*face)[3]) / 2.0F +
                          centre(settings_button->rect, 1) - centre(resume->rect, 1))});
  auto page = changed_from(*paused);
  for (int i = 0; i < 40 && page && !page_box(*page); ++i) page = changed_from(*page);
  ASSERT_TRUE(page && page_box(*page));

  // "Controls", the wheel four steps down over its first slider.
  const auto controls_tab = settings_page_item(*page, 0, "Controls");
  ASSERT_TRUE(controls_tab);
  click(*controls_tab);
  auto controls = changed_from(*page);
  ASSERT_TRUE(controls);
  const auto wheel_at = settings_page_item(*controls, 2, "Aim speed (Air battles)");
  ASSERT_TRUE(wheel_at);
  move(*wheel_at);
  for (int i = 0; i < 4; ++i) {
    (void)xdotool_on(display, {"click", "5"});
    ::usleep(150'000);
  }
  controls = changed_from(*controls);
  ASSERT_TRUE(controls);
  const auto cell = [&](std::size_t slot) {
    return settings_page_item(*controls, 2, velmor::qel_options::key_cell_id(slot), {},
                              "Aim speed (Air battles)", 4);
  };
  const auto forward = cell(12);
  const auto sprint = cell(23);
  ASSERT_TRUE(forward && sprint);

  // The button waits (primary) for the next key: Q.
  click(*forward);
  auto waiting = changed_from(*controls);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(primary_at(*waiting, *forward));
  (void)xdotool_on(display, {"key", "--window", id, "q"});
  EXPECT_TRUE(wait_for_file_text(data / "settings.toml", "circle_up = \"KeyQ\"\n"))
      << read_file(data / "settings.toml");
  // Escape ends a second capture: the file as it was, the page still open.
  move({1, 1});
  auto bound = settled_picture(display, window);
  ASSERT_TRUE(bound);
  const std::string file = read_file(data / "settings.toml");
  click(*forward);
  waiting = changed_from(*bound);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(primary_at(*waiting, *forward));
  (void)xdotool_on(display, {"key", "--window", id, "Escape"});
  move({1, 1});
  const auto cancelled = changed_from(*waiting);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(page_box(*cancelled));
  EXPECT_FALSE(primary_at(*cancelled, *forward));
  EXPECT_EQ(read_file(data / "settings.toml"), file);

  // The sprint slot takes the right button.
  click(*sprint);
  waiting = changed_from(*cancelled);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(primary_at(*waiting, *sprint));
  (void)xdotool_on(display, {"click", "3"});
  EXPECT_TRUE(wait_for_file_text(data / "settings.toml", "sprint = \"MouseRight\"\n"))
      << read_file(data / "settings.toml");
  move({1, 1});
  ::usleep(300'000);
  bound = settled_picture(display, window);
  ASSERT_TRUE(bound);
  // "Q" and "Right Click" on their buttons, no "×" beside the unbound ZL.
  const auto box = box_of(*bound, CREAM);
  ASSERT_TRUE(box);
  EXPECT_TRUE(panel_as_stored(*bound, *box, "settings_controls_bound"));

  // "Controller" without pads; "Calibrate Gyro", a wheel step down, changes nothing.
  const auto controller_tab = settings_page_item(*bound, 2, "Controller");
  ASSERT_TRUE(controller_tab);
  click(*controller_tab);
  move({1, 1});
  auto controller = changed_from(*bound);
  ASSERT_TRUE(controller);
  const auto status_box = box_of(*controller, CREAM);
  ASSERT_TRUE(status_box);
  EXPECT_TRUE(panel_as_stored(*controller, *status_box, "settings_controller_no_pad"));
  const auto flying = settings_page_item(*controller, 3, "Aim speed, flying");
  ASSERT_TRUE(flying);
  move(*flying);
  (void)xdotool_on(display, {"click", "5"});
  ::usleep(150'000);
  controller = changed_from(*controller);
  ASSERT_TRUE(controller);
  const auto calibrate =
      settings_page_item(*controller, 3, "Calibrate Gyro", {}, "Aim speed, flying", 1);
  ASSERT_TRUE(calibrate);
  // The button's paper face left of its text.
  const auto face_at =
      static_cast<std::size_t>((*calibrate)[1] * controller->width + (*calibrate)[0] - 60);
  ASSERT_LT(face_at, controller->pixels.size());
  EXPECT_EQ(controller->pixels[face_at], 0xFFF0F8FC);
  const std::string before_calibration = read_file(data / "settings.toml");
  click(*calibrate);
  move({1, 1});
  ::usleep(500'000);
  const auto after = settled_picture(display, window);
  ASSERT_TRUE(after);
  EXPECT_TRUE(page_box(*after));
  EXPECT_EQ(read_file(data / "settings.toml"), before_calibration);
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// General mode's Settings window in a real window with the OpenGL presenter: the library bar's
// "Settings" opens it, a check box's change reaches the settings file, the library picture's
// "Choose…" takes a stand-in file picker's answer into it, and the close button takes the window
// away. On an X server of its own, tall enough for the window's Interface rows.
TEST(ProgramSettingsPages, TheLibraryBarsSettingsOpensTheSettingsWindowWhoseEditsAreSaved) {
  const velmor::testing::OwnDisplay own("1280x1400x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_settings");
  const fs::path data = dir / "data";
  const fs::path games = dir / "games";
  const fs::path bin = dir / "bin";
  fs::create_directories(data);
  fs::create_directories(games);
  fs::create_directories(bin);
  const fs::path picture = dir / "teal.png";
  ASSERT_TRUE(velmor::gpu::pack::write_png_rgba(picture, 8, 8,
                                                [](std::uint32_t, std::span<std::uint32_t> row) {
                                                  std::fill(row.begin(), row.end(), 0xFF5AB43CU);
                                                })
                  .has_value());
  {
    std::ofstream script(bin / "zenity");
    script << "#!/bin/sh\necho '" << picture.string() << "'\n";
    std::ofstream settings(data / "settings.toml");
    settings << "games = '" << games.string() << "'\n";
  }
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const Started run =
      start_program({"--renderer", "gl", "--rasterizer", "software", "--mute", "--interpreter",
                     "--data", data.string()},
                    {"PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                    display, false, false, VELMOR_GENERAL_PROGRAM);
  const std::string id = program_window(display, run, "^Velmor");
  ASSERT_FALSE(id.empty()) << read_file(run.dir / "err");
  // The window opens centred, partly off the screen.
  (void)xdotool_on(display, {"windowsize", "--sync", id, "1280", "1400"});
  (void)xdotool_on(display, {"windowmove", "--sync", id, "0", "0"});
  const Geometry g = geometry_of(display, id);
  ASSERT_EQ(g.x, 0);
  ASSERT_EQ(g.y, 0);
  const auto window = static_cast<std::uintptr_t>(std::stoul(id));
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
  const auto settings_file_has = [&](const std::string& line) {
    for (int i = 0; i < 200; ++i) {
      if (read_file(data / "settings.toml").find(line) != std::string::npos) return true;
      ::usleep(50'000);
    }
    return false;
  };

  const std::vector<velmor::menus::kit::LoggedItem> bar = library_items(games, width, height);
  const auto heading = first_rect(bar, "Velmor");
  const auto settings_button = first_rect(bar, "Settings");
  ASSERT_TRUE(heading && settings_button);
  const auto bar_shown = [&](const velmor::testing::WindowPicture& p) {
    return ink_width(p, *heading, Ink::white) > 0;
  };
  const auto started = picture_once(display, window, bar_shown);
  ASSERT_TRUE(started && bar_shown(*started)) << read_file(run.dir / "err");
  click_rect(*settings_button);

  velmor::app::UiState state;
  state.settings_open = true;
  velmor::settings::Settings shown;
  shown.games = games;
  const DialogLayout layout = dialog_layout(
      width, height, velmor::qel_options::SETTINGS_WINDOW_NAME,
      [&] { (void)velmor::qel_options::show_settings_window(state, false, shown); }, {});
  const auto window_shown = [&](const velmor::testing::WindowPicture& p) {
    return share_of(p, layout.title_bar, layout.title_colour) > 0.6;
  };
  const auto opened = picture_once(display, window, window_shown);
  ASSERT_TRUE(opened && window_shown(*opened)) << read_file(run.dir / "err");

  click_rect(layout.item("Show the frame rate"));
  EXPECT_TRUE(settings_file_has("show_fps = true")) << read_file(data / "settings.toml");
  click_rect(layout.item(velmor::qel_options::BACKGROUND_CHOOSE_ID));
  EXPECT_TRUE(settings_file_has("background = \"" + picture.string() + "\""))
      << read_file(data / "settings.toml") << read_file(run.dir / "err");

  // The close button sits at the title bar's right end.
  const auto& title = layout.title_bar;
  click_rect({title[2] - 16, title[1], title[2] - 4, title[3]});
  const auto closed =
      picture_once(display, window, [&](const auto& p) { return !window_shown(p); });
  ASSERT_TRUE(closed);
  EXPECT_LT(share_of(*closed, layout.title_bar, layout.title_colour), 0.1);

  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// The red faces of primary buttons in the picture below `top`, top to bottom: runs of rows with
// at least 60 such pixels.
std::vector<std::array<int, 4>> red_faces_below(const velmor::testing::WindowPicture& p, int top) {
  constexpr std::uint32_t RED = 0xFF2420DE;
  std::vector<std::array<int, 4>> faces;
  bool in_face = false;
  for (int y = std::max(top, 0); y < p.height; ++y) {
    int count = 0;
    int left = p.width;
    int right = -1;
    for (int x = 0; x < p.width; ++x) {
      if (p.pixels[static_cast<std::size_t>(y * p.width + x)] != RED) continue;
      ++count;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    if (count < 60) {
      in_face = false;
      continue;
    }
    if (!in_face) faces.push_back({left, y, right, y});
    in_face = true;
    faces.back()[3] = y;
  }
  return faces;
}

// Whether some pixel lies within 28 of the colour in each channel: small text's strokes are
// blended with the paper beneath.
bool shows_colour_near(const velmor::testing::WindowPicture& p, std::uint32_t colour) {
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (std::abs(d) > 28) return false;
    }
    return true;
  };
  return std::any_of(p.pixels.begin(), p.pixels.end(),
                     [&](std::uint32_t px) { return near(px, colour); });
}

// The setup window's "Settings" opens the page; "System" shows its category, whose save import
// asks the stand-in picker and imports its file with the green success line, and whose storage
// switch moves the data next to the copied program, where the badge turns green. Standard mode:
// the program runs from a scratch folder with a scratch data home.
TEST(ProgramSettingsPages, TheSettingsPagesSystemCategoryImportsASaveAndSwitchesTheStorage) {
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_system_page");
  const fs::path app_dir = dir / "app";
  fs::create_directories(app_dir);
  const fs::path program = app_dir / "velmor";
  fs::copy_file(VELMOR_PROGRAM, program);
  fs::permissions(program, fs::perms::owner_all);
  const fs::path picked = dir / "import" / "00.sav";
  fs::create_directories(picked.parent_path());
  {
    std::ofstream save(picked, std::ios::binary);
    save << std::string(1024, 'S');
  }
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "zenity");
    // The ROM picker gets the test title, the others the save file.
    script << "#!/bin/sh\ncase \"$*\" in\n*ROM*) echo '"
           << (fs::path(VELMOR_FIXTURE_TITLES) / "title.cxi").string() << "' ;;\n*) echo '"
           << picked.string() << "' ;;\nesac\n";
  }
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const fs::path data = dir / "xdg" / "velmor";
  const Started run =
      start_program({"--renderer", "gl", "--mute"},
                    {"PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                     "XDG_DATA_HOME=" + (dir / "xdg").string()},
                    display, false, false, program.c_str());
  ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
      << read_file(run.dir / "err");
  const std::string id = program_window(display, run, "Cinderwing");
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  const auto click = [&](float x, float y) {
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(static_cast<int>(x)),
                               std::to_string(static_cast<int>(y))});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mousedown", "1"});
    ::usleep(200'000);
    (void)xdotool_on(display, {"mouseup", "1"});
    ::usleep(100'000);
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  };
  const auto centre = [](const std::array<float, 4>& r) {
    return std::array<float, 2>{(r[0] + r[2]) / 2, (r[1] + r[3]) / 2};
  };

  // "Settings" where a headless frame of the setup window puts it from the red face of its
  // dump button.
  const auto setup = picture_showing(display, window, CREAM);
  ASSERT_TRUE(setup) << read_file(run.dir / "err");
  constexpr std::uint32_t RED = 0xFF2420DE;
  const auto face = box_of(*setup, RED, nullptr, 100);
  ASSERT_TRUE(face);
  {
    velmor::app::UiState state;
    velmor::menus::SetupInputs inputs;
    inputs.data_folder = data.string();
    velmor::testing::UiHarness frames(
        ImVec2(static_cast<float>(setup->width), static_cast<float>(setup->height)));
    for (int i = 0; i < 3; ++i) {
      frames.now += 0.02;
      frames.frame([&] { (void)velmor::menus::show_setup_window(inputs, state); });
    }
    const auto* choose = frames.item("Select Decrypted USA ROM (.3ds / .cci / .cia)...");
    const auto* settings = frames.item("Settings");
    ASSERT_TRUE(choose != nullptr && settings != nullptr);
    const auto from = centre(choose->rect);
    const auto to = centre(settings->rect);
    click(static_cast<float>((*face)[0] + (*face)[2]) / 2 + to[0] - from[0],
          static_cast<float>((*face)[1] + (*face)[3]) / 2 + to[1] - from[1]);
  }

  // The page's items where headless frames of it put them, with the storage the run has.
  std::uint8_t category = 0;
  const auto page_state = [&](velmor::app::UiState& state) {
    state.settings_open = true;
    state.menu_page = category;
    state.storage.mode = velmor::storage::StorageMode::Standard;
    state.storage.data_dir = data;
    state.storage.portable_dir = app_dir / "portable";
  };
  const auto page_item = [&](const velmor::testing::WindowPicture& seen,
                             const std::string& label) -> std::optional<std::array<float, 2>> {
    const auto cream = box_of(seen, CREAM);
    if (!cream) return std::nullopt;
    velmor::app::UiState state;
    page_state(state);
    velmor::settings::Settings settings;
    velmor::testing::UiHarness page(
        ImVec2(static_cast<float>(seen.width), static_cast<float>(seen.height)));
    for (int i = 0; i < 30; ++i) {
      page.now += 0.02;
      page.frame([&] {
        velmor::menus::SettingsPageInputs in{
            .ui = state, .settings = settings, .console_style = true, .request_redraw = {}};
        (void)velmor::menus::show_settings_page(in);
      });
    }
    ImGui::SetCurrentContext(page.context());
    const ImGuiWindow* w = ImGui::FindWindowByName("###qel options");
    const auto* item = page.item(label);
    if (w == nullptr || item == nullptr) return std::nullopt;
    const auto at = centre(item->rect);
    return std::array<float, 2>{at[0] + static_cast<float>((*cream)[0]) - 1 - w->Pos.x,
                                at[1] + static_cast<float>((*cream)[1]) - 1 - w->Pos.y};
  };
  const auto changed_from = [&](const velmor::testing::WindowPicture& before) {
    for (int i = 0; i < 100; ++i) {
      auto seen = settled_picture(display, window);
      if (seen && seen->pixels != before.pixels) return seen;
      ::usleep(50'000);
    }
    return std::optional<velmor::testing::WindowPicture>{};
  };
  std::optional<velmor::testing::WindowPicture> page;
  for (int i = 0; i < 100 && !page; ++i) {
    auto seen = settled_picture(display, window);
    const auto box = seen ? box_of(*seen, CREAM) : std::nullopt;
    if (box && (*box)[2] - (*box)[0] + 1 >= 654 && (*box)[2] - (*box)[0] + 1 <= 660) page = seen;
    if (!page) ::usleep(50'000);
  }
  ASSERT_TRUE(page) << read_file(run.dir / "err");
  const auto tab = page_item(*page, "System");
  ASSERT_TRUE(tab);
  bool switched = false;
  for (int attempt = 0; attempt < 3 && !switched; ++attempt) {
    click((*tab)[0], (*tab)[1]);
    switched = changed_from(*page).has_value();
  }
  ASSERT_TRUE(switched);
  ::usleep(600'000);
  auto system = settled_picture(display, window);
  ASSERT_TRUE(system);
  category = 5;
  // The wheel over the category's rows, then the pointer away.
  const auto wheel = [&](int notches) {
    (void)xdotool_on(display,
                     {"mousemove", "--window", id, std::to_string(static_cast<int>((*tab)[0])),
                      std::to_string(static_cast<int>((*tab)[1]) + 120)});
    (void)xdotool_on(display, {"click", "--repeat", std::to_string(std::abs(notches)), "--delay",
                               "150", notches > 0 ? "5" : "4"});
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
    ::usleep(600'000);
  };
  // Shown at the top of the rows or at one of the next scroll positions; back at the top after.
  const auto shown_while_scrolling = [&](std::uint32_t colour) {
    bool shown = false;
    for (int step = 0; step < 6 && !shown; ++step) {
      if (step > 0) wheel(1);
      for (int i = 0; i < 20 && !shown; ++i) {
        const auto seen = settled_picture(display, window);
        shown = seen && shows_colour_near(*seen, colour);
        if (!shown) ::usleep(50'000);
      }
    }
    wheel(-10);
    return shown;
  };

  // The import: the stand-in answers, the file lands in the save folder, the line is green.
  const auto import = page_item(*system, "Import .SAV Files...");
  ASSERT_TRUE(import);
  // A click left unanswered is given again while the page still shows. Only the live folder
  // counts: the import stages its copy in a folder beside it first and renames it in.
  const fs::path imported = velmor::saves::save_dir(data) / "00.SAV";
  bool landed = false;
  for (int attempt = 0; attempt < 3 && !landed; ++attempt) {
    click((*import)[0], (*import)[1]);
    for (int i = 0; i < 200 && !landed; ++i) {
      landed = fs::exists(imported);
      if (!landed) ::usleep(50'000);
    }
    const auto seen = settled_picture(display, window);
    if (!landed && !(seen && box_of(*seen, CREAM))) break;
  }
  ASSERT_TRUE(landed) << read_file(run.dir / "err");
  EXPECT_EQ(read_file(imported), std::string(1024, 'S'));
  constexpr std::uint32_t SUCCESS = 0xFF3A6B1E;  // #1E6B3A
  EXPECT_TRUE(shown_while_scrolling(SUCCESS));

  // The switch: its button opens the panel, "Switch & Move" (the first red face under the
  // tabs once the rows are scrolled down) moves the data next to the program.
  system = settled_picture(display, window);
  ASSERT_TRUE(system);
  const auto switch_button = page_item(*system, "Switch to Portable / Local Mode...");
  ASSERT_TRUE(switch_button);
  click((*switch_button)[0], (*switch_button)[1]);
  ::usleep(600'000);
  wheel(2);
  const auto panel = settled_picture(display, window);
  ASSERT_TRUE(panel);
  const auto faces = red_faces_below(*panel, static_cast<int>((*tab)[1]) + 20);
  ASSERT_FALSE(faces.empty());
  click(static_cast<float>(faces.front()[0] + faces.front()[2]) / 2,
        static_cast<float>(faces.front()[1] + faces.front()[3]) / 2);
  bool moved = false;
  for (int i = 0; i < 400 && !moved; ++i) {
    moved = fs::exists(app_dir / "portable" / "settings.toml");
    if (!moved) ::usleep(50'000);
  }
  EXPECT_TRUE(moved) << read_file(run.dir / "err");
  wheel(-10);
  // The green badge of Portable mode and the switch's green status line.
  constexpr std::uint32_t PORTABLE_FILL = 0xFFE8F3E4;  // #E4F3E8
  EXPECT_TRUE(shown_while_scrolling(PORTABLE_FILL));
  EXPECT_TRUE(shown_while_scrolling(SUCCESS));

  // "Change ROM...": the picked title is imported and boots, the page gone, and the settings
  // in the new folder name it.
  system = settled_picture(display, window);
  ASSERT_TRUE(system);
  const auto change = page_item(*system, "Change ROM...");
  ASSERT_TRUE(change);
  // A click the program, slow under the validation layer, leaves unanswered is given again
  // while the page still shows.
  bool rom_named = false;
  for (int attempt = 0; attempt < 3 && !rom_named; ++attempt) {
    click((*change)[0], (*change)[1]);
    rom_named = wait_for_file_text(app_dir / "portable" / "settings.toml",
                                   "rom_path = \"" + (app_dir / "portable" / "game").string());
    const auto seen = settled_picture(display, window);
    if (!rom_named && !(seen && box_of(*seen, CREAM))) break;
  }
  EXPECT_TRUE(rom_named) << read_file(app_dir / "portable" / "settings.toml");
  // The page closes once the picked dump boots, which a slow run takes its time over.
  bool closed = false;
  for (int i = 0; i < 600 && !closed; ++i) {
    const auto seen = settled_picture(display, window);
    closed = seen && !box_of(*seen, CREAM);
    if (!closed) ::usleep(50'000);
  }
  EXPECT_TRUE(closed) << read_file(run.dir / "err");
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  fs::remove_all(dir);
}

// The System category's UPDATES section at the foot of the rows, as stored: with a test version
// the version, "Check for Updates" and "Not checked yet."; with the launcher's switch too, the
// launcher's line alone. The start-up check is off, so the status stays unchecked.
TEST(ProgramSettingsPages, TheUpdatesSectionShowsTheVersionOrTheLaunchersLine) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  for (const bool launcher : {false, true}) {
    SCOPED_TRACE(launcher);
    const fs::path dir = scratch(launcher ? "window_updates_launcher" : "window_updates");
    const fs::path data = dir / "xdg" / "velmor";
    fs::create_directories(data);
    {
      std::ofstream settings(data / "settings.toml");
      settings << "check_updates_on_startup = false\n";
    }
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (dir / "xdg").string(),
                                    "QEL_TEST_VERSION=v9.8.7"};
    if (launcher) env.emplace_back("PORTLIGHT=1");
    const Started run = start_program({"--renderer", "gl", "--mute"}, env, display);
    ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
        << read_file(run.dir / "err");
    const std::string id = program_window(display, run, "Cinderwing");
    ASSERT_FALSE(id.empty());
    const auto window = static_cast<std::uintptr_t>(std::stoull(id));
    (void)xdotool_on(display, {"windowfocus", "--sync", id});
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
    const auto click = [&](float x, float y) {
      (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(static_cast<int>(x)),
                                 std::to_string(static_cast<int>(y))});
      ::usleep(200'000);
      (void)xdotool_on(display, {"mousedown", "1"});
      ::usleep(200'000);
      (void)xdotool_on(display, {"mouseup", "1"});
      ::usleep(100'000);
      (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
    };
    const auto centre = [](const std::array<float, 4>& r) {
      return std::array<float, 2>{(r[0] + r[2]) / 2, (r[1] + r[3]) / 2};
    };
    // "Settings" of the setup window, placed from the red face of its dump button.
    const auto setup = picture_showing(display, window, CREAM);
    ASSERT_TRUE(setup) << read_file(run.dir / "err");
    const auto face = box_of(*setup, 0xFF2420DE, nullptr, 100);
    ASSERT_TRUE(face);
    {
      velmor::app::UiState state;
      velmor::menus::SetupInputs inputs;
      inputs.data_folder = data.string();
      velmor::testing::UiHarness frames(
          ImVec2(static_cast<float>(setup->width), static_cast<float>(setup->height)));
      for (int i = 0; i < 3; ++i) {
        frames.now += 0.02;
        frames.frame([&] { (void)velmor::menus::show_setup_window(inputs, state); });
      }
      const auto* choose = frames.item("Select Decrypted USA ROM (.3ds / .cci / .cia)...");
      const auto* settings = frames.item("Settings");
      ASSERT_TRUE(choose != nullptr && settings != nullptr);
      const auto from = centre(choose->rect);
      const auto to = centre(settings->rect);
      click(static_cast<float>((*face)[0] + (*face)[2]) / 2 + to[0] - from[0],
            static_cast<float>((*face)[1] + (*face)[3]) / 2 + to[1] - from[1]);
    }
    std::optional<velmor::testing::WindowPicture> page;
    for (int i = 0; i < 100 && !page; ++i) {
      auto seen = settled_picture(display, window);
      const auto box = seen ? box_of(*seen, CREAM) : std::nullopt;
      if (box && (*box)[2] - (*box)[0] + 1 >= 654 && (*box)[2] - (*box)[0] + 1 <= 660) page = seen;
      if (!page) ::usleep(50'000);
    }
    ASSERT_TRUE(page) << read_file(run.dir / "err");
    const auto tab = settings_page_item(*page, 0, "System");
    ASSERT_TRUE(tab);
    click(static_cast<float>((*tab)[0]), static_cast<float>((*tab)[1]));
    ::usleep(600'000);
    // The wheel takes the rows to their foot.
    (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string((*tab)[0]),
                               std::to_string((*tab)[1] + 120)});
    (void)xdotool_on(display, {"click", "--repeat", "15", "--delay", "100", "5"});
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
    ::usleep(800'000);
    const auto foot = settled_picture(display, window);
    ASSERT_TRUE(foot);
    const auto box = box_of(*foot, CREAM);
    ASSERT_TRUE(box);
    EXPECT_TRUE(panel_as_stored(*foot, *box,
                                launcher ? "system_updates_launcher" : "system_updates_version"));
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    const Ran ran = finish(run);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
}

}  // namespace
}  // namespace velmor::main
