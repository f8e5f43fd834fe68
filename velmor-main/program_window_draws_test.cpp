// What the program's window shows of a title's draws, each in an X server of its own: the
// screens' layout, the fold, the frame end's elements, the in-betweens and the controls card.

#include <fmt/format.h>
#include <gtest/gtest.h>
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
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/display/window_pixels.hpp"
#include "testing/draws/bottom_frame.hpp"
#include "testing/draws/corner_element.hpp"
#include "testing/draws/fold_picture.hpp"
#include "testing/draws/menu_frame.hpp"
#include "testing/draws/solo_hub_frame.hpp"
#include "testing/draws/text_frame.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/guest/list_frames_writer.hpp"
#include "testing/guest/title/draw_title.h"
#include "testing/pictures/pictures.hpp"
#include "velmor-main/testing/program_test_support.hpp"

namespace velmor::main {
namespace {

// The frames file of the list title: both buffers filled and shown each frame, the game mode
// 1 written for the first `mode_frames` frames.
std::vector<std::uint8_t> shown_frames(std::uint32_t mode_frames) {
  velmor::testing::ListFrames frames;
  frames.game_mode = 1;
  frames.mode_frames = mode_frames;
  frames
      .fill(DRAW_TOP_BUFFER, DRAW_TOP_FILL, DRAW_TOP_BUFFER + 4 * DRAW_WIDTH * DRAW_TOP_HEIGHT,
            DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_FILL,
            DRAW_BOTTOM_BUFFER + 4 * DRAW_WIDTH * DRAW_BOTTOM_HEIGHT)
      .transfer(DRAW_TOP_BUFFER, DRAW_TOP_SCREEN, DRAW_TOP_HEIGHT)
      .transfer(DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_SCREEN, DRAW_BOTTOM_HEIGHT)
      .swap(0, DRAW_TOP_SCREEN)
      .swap(1, DRAW_BOTTOM_SCREEN);
  return frames.bytes();
}

// Outside the automatic layout (no aim tick runs) the HUD layer's fold flags follow the game
// mode that the title writes to the hooks' mailbox: on from its first frames, off again once it
// has stopped writing it. On an X server of its own: on the shared one another test's window may
// take the focus, which pauses the title.
TEST(ProgramWindow, TheHudFoldFlagsFollowTheGameModeTheTitleWrites) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_list") / "data";
  put_frames_mod(data, shown_frames(40));
  std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\nlayout = \"top_only\"\n";
  const Started run = start_program({"--renderer", "software", "--rasterizer", "software", "--mute",
                                     "--data", data.string(), (titles / "list.cxi").string()},
                                    {"VELMOR_LOG=info,velmor_gpu::hud=debug"}, display);
  const std::string on = "velmor_gpu::hud: HUD fold flags 1 1 1 0, screen passes off 0\n";
  const std::string off = "velmor_gpu::hud: HUD fold flags 0 0 0 0, screen passes off 0\n";
  const bool turned_on = wait_for_message(run, on);
  const bool turned_off = turned_on && wait_for_message(run, off);
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  ASSERT_TRUE(turned_on) << ran.err;
  ASSERT_TRUE(turned_off) << ran.err;
  EXPECT_LT(ran.err.find(on), ran.err.find(off)) << ran.err;
  EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
}

// The in-between count of the window title's statistics line; none before it shows one.
std::optional<std::uint64_t> title_in_between(const std::string& display, const std::string& id) {
  const std::string info = output_of({"xwininfo", "-display", display, "-id", id});
  const auto at = info.find("| in between ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(info.c_str() + at + 13, nullptr, 10);
}

// The list title's triangle moved by c0 (add o0, c0, v0: read directly), c0.x alternating
// between 0 and 0.3 from picture to picture; or with `turning` turned by the rows c4-c6 (dp4),
// 10 degrees a picture about z from 0 to 30 and back. With `every_second` each picture is drawn
// and shown on the even frames only, into two screens in turn; else on every frame.
std::vector<std::uint8_t> moved_triangle_frames(bool every_second, bool turning = false) {
  constexpr std::uint32_t TOP_B = 0x1F180000;
  const std::uint32_t period = every_second ? 2 : 1;
  // Wide mode, from uniform `index`: each vector's w, z, y, x.
  const auto uniform_list = [](std::uint32_t index, const std::vector<std::array<float, 4>>& rows) {
    std::vector<std::uint32_t> words;
    for (const auto& row : rows) {
      for (int c = 3; c >= 0; --c) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &row[static_cast<std::size_t>(c)], 4);
        words.push_back(bits);
      }
    }
    velmor::testing::CommandListWriter list;
    list.put(0x2C0, 0x80000000u | index).command(0x2C1, words, true);
    return list.words;
  };
  velmor::testing::ListFrames frames;
  frames.blobs.emplace_back(DRAW_VERTICES, triangle_vertices());
  // The record before is sent on the even frames only when pictures come every second frame.
  const auto picture_every = [&] {
    if (every_second) frames.every(2, 0);
  };
  frames.fill(DRAW_TOP_BUFFER, DRAW_TOP_FILL, DRAW_TOP_BUFFER + 4 * DRAW_WIDTH * DRAW_TOP_HEIGHT,
              DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_FILL,
              DRAW_BOTTOM_BUFFER + 4 * DRAW_WIDTH * DRAW_BOTTOM_HEIGHT);
  picture_every();
  if (turning) {
    constexpr std::array<float, 6> DEGREES = {0, 10, 20, 30, 20, 10};
    for (std::uint32_t k = 0; k < DEGREES.size(); ++k) {
      const float a = DEGREES[k] * std::numbers::pi_v<float> / 180.0F;
      frames
          .list(uniform_list(
              4,
              {{std::cos(a), -std::sin(a), 0, 0}, {std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0}}))
          .every(6 * period, k * period);
    }
    // dp4 o0.x, c4, v0; dp4 o0.y, c5, v0; dp4 o0.z, c6, v0; mov o0.w, v0
    frames.list(top_draws({{64, 64, 12}}, {0x08024001u, 0x08025002u, 0x08026003u, 0x4C000004u}));
  } else {
    frames.list(uniform_list(0, {{0.0F, 0, 0, 0}})).every(2 * period, 0);
    frames.list(uniform_list(0, {{0.3F, 0, 0, 0}})).every(2 * period, period);
    // add o0, c0, v0
    frames.list(top_draws({{64, 64, 12}}, {0x00020000u}));
  }
  picture_every();
  frames.transfer(DRAW_TOP_BUFFER, DRAW_TOP_SCREEN, DRAW_TOP_HEIGHT).every(2 * period, 0);
  frames.transfer(DRAW_TOP_BUFFER, TOP_B, DRAW_TOP_HEIGHT).every(2 * period, period);
  frames.swap(0, DRAW_TOP_SCREEN).every(2 * period, 0);
  frames.swap(0, TOP_B).every(2 * period, period);
  frames.transfer(DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_SCREEN, DRAW_BOTTOM_HEIGHT);
  picture_every();
  frames.swap(1, DRAW_BOTTOM_SCREEN);
  picture_every();
  return frames.bytes();
}

// Frame interpolation through the program: with `frame_interpolation` on and the Vulkan
// renderer on the presenter's device, the list title as another title than the port's (so in
// general mode), its triangle moving or turning and a new picture every second frame, is paired
// with the picture before and the window title counts the frames shown with a picture in
// between; drawn and shown every frame, it never counts one. On an X server of its own, as the
// fold-flags test.
TEST(ProgramWindow, FrameInterpolationCountsThePicturesWithAnInBetween) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list_general.cxi"))
      << "no fixture titles in " << titles;
  struct Case {
    const char* name;
    bool every_second;
    bool turning;
  };
  for (const Case& c :
       {Case{"moved every second frame", true, false}, Case{"moved every frame", false, false},
        Case{"turned every second frame", true, true}}) {
    SCOPED_TRACE(c.name);
    const velmor::testing::OwnDisplay own("1280x720x24", false);
    const std::string display = own.display();
    ASSERT_FALSE(display.empty());
    const fs::path data = scratch("window_interpolation") / "data";
    put_frames_mod(data, moved_triangle_frames(c.every_second, c.turning), "0004000000ABCD00");
    std::ofstream(data / "settings.toml")
        << "qel_defaults_applied = true\nlayout = \"top_only\"\nframe_interpolation = true\n"
           "fps_limit = \"fps60\"\n";
    const Started run = start_program({"--renderer", "vulkan", "--mute", "--data", data.string(),
                                       (titles / "list_general.cxi").string()},
                                      {"VELMOR_LOG=info", "VELMOR_SMOOTH_GUARD=0"}, display, false,
                                      false, VELMOR_GENERAL_PROGRAM);
    const bool on = wait_for_message(run, ": frame interpolation on\n");
    const std::string id = on ? program_window(display, run, " - frame ") : std::string();
    // The title is set twice a second.
    std::optional<std::uint64_t> first;
    for (int i = 0; i < 200 && !id.empty() && !first; ++i) {
      first = title_in_between(display, id);
      if (!first) ::usleep(50'000);
    }
    const std::optional<std::uint64_t> frame_first =
        first ? title_frame(display, id) : std::nullopt;
    std::optional<std::uint64_t> later;
    std::optional<std::uint64_t> frame_later;
    for (int i = 0; i < 6 && first; ++i) {
      ::usleep(1'000'000);
      later = title_in_between(display, id);
      frame_later = title_frame(display, id);
    }
    const std::string info =
        id.empty() ? std::string() : output_of({"xwininfo", "-display", display, "-id", id});
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(on) << ran.err;
    ASSERT_FALSE(id.empty()) << ran.err;
    ASSERT_TRUE(first && later) << info << ran.err;
    ASSERT_TRUE(frame_first && frame_later) << info;
    EXPECT_GT(*frame_later, *frame_first) << info;
    if (c.every_second) {
      EXPECT_GT(*later, *first) << info;
      // Nearly every picture has its in-between.
      EXPECT_GE(4 * (*later - *first), *frame_later - *frame_first) << info;
    } else {
      EXPECT_EQ(*later, 0U) << info;
    }
    EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
  }
}

// The list title in the window plays the text frame with the game mode written, so the fold
// flags are up: on the 16:9 top at HUD scale 0.5 the top screen, read back through the scan
// tool, shows each text line's piece centred and narrowed by 0.9375 over its shadow one pixel
// off, and the flat HUD quad halved about its corner (and narrowed along the wide side). On an
// X server of its own, as the fold-flags test.
TEST(ProgramWindow, TheTextLinesAndTheFlatHudFollowTheWideTopAndTheHudScale) {
  using velmor::testing::TextFrame;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  const float squeeze = 1.6666666F / static_cast<float>(426.66666 / 240);
  std::vector<std::uint32_t> want;
  ASSERT_TRUE(TextFrame::top_screen(TextFrame::Moved{squeeze, 0.5F}, want));
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_text_frame");
  const fs::path data = dir / "data";
  const fs::path scan = dir / "scan";
  fs::create_directories(data);
  fs::create_directories(scan);
  std::ofstream(data / "settings.toml")
      << "qel_defaults_applied = true\ntop_shape = \"wide16x9\"\nhud_scale = 0.5\n";
  velmor::testing::ListFrames frames;
  frames.game_mode = 1;
  frames.mode_frames = 0xFFFFFFFF;
  for (const auto& [offset, bytes] : TextFrame::blobs()) {
    frames.blobs.emplace_back(GUEST_VRAM + offset, bytes);
  }
  const std::uint32_t top = GUEST_VRAM + TextFrame::TOP_BUFFER;
  const std::uint32_t text = GUEST_VRAM + TextFrame::TEXT_PICTURE;
  const std::uint32_t screen = GUEST_VRAM + TextFrame::TOP_SCREEN;
  frames
      .fill(top, TextFrame::FILL, top + TextFrame::TOP_BUFFER_BYTES, text, 0,
            text + TextFrame::TEXT_PICTURE_BYTES)
      .list(TextFrame::command_list())
      .transfer(top, screen, 400)
      .swap(0, screen, 0);  // no right-eye picture, whose transfers are skipped
  put_frames_mod(data, frames.bytes());
  const Started run = start_program(
      {"--renderer", "software", "--rasterizer", "software", "--mute", "--data", data.string(),
       (titles / "list.cxi").string()},
      {"VELMOR_LOG=info,velmor_gpu::hud=debug", "VELMOR_SCAN=" + scan.string()}, display);
  const bool folding =
      wait_for_message(run, "velmor_gpu::hud: HUD fold flags 1 1 1 0, screen passes off 0\n");
  // A dump holds at most 4096 words: the screen in bands of 17 rows.
  std::vector<std::uint32_t> got;
  constexpr std::uint32_t BAND = 17 * 240;
  while (folding && got.size() < want.size()) {
    const auto count =
        static_cast<std::uint32_t>(std::min<std::size_t>(BAND, want.size() - got.size()));
    const auto words = scan_words(scan, screen + 4 * static_cast<std::uint32_t>(got.size()), count);
    if (!words) break;
    got.insert(got.end(), words->begin(), words->end());
  }
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  ASSERT_TRUE(folding) << ran.err;
  ASSERT_EQ(got.size(), want.size()) << ran.err;
  EXPECT_TRUE(TextFrame::top_screen_equals(got, want, "program_text_frame"));
  EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
}

// A whole screen of the test frames (the solo hub's top, the menus' bottom), dumped through the
// scan tool in bands of 17 rows until it shows `want` or 8 dumps have passed; the last dump.
std::optional<std::vector<std::uint32_t>> top_screen_until(const fs::path& scan,
                                                           std::uint32_t screen,
                                                           std::span<const std::uint32_t> want) {
  std::optional<std::vector<std::uint32_t>> got;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::uint32_t> words;
    while (words.size() < want.size()) {
      const auto count =
          static_cast<std::uint32_t>(std::min<std::size_t>(17 * 240, want.size() - words.size()));
      const auto band =
          scan_words(scan, screen + 4 * static_cast<std::uint32_t>(words.size()), count);
      if (!band) return got;
      words.insert(words.end(), band->begin(), band->end());
    }
    got = std::move(words);
    if (std::ranges::equal(*got, want)) break;
    ::usleep(200'000);
  }
  return got;
}

// The list title in the window draws the solo hub's three textures into its top screen, then a
// 64 x 64 Rgba4 panel in the lower right and the 256 x 128 La4 corner element. The scene turns
// on with the third draw, and the top screen, read back through the scan tool, shows the panel
// moved to the solo hub's layout (its corner (177, 357) at (42, 46)) and no corner element; with
// VELMOR_PORTRAITS=0 both are drawn where the list puts them. On an X server of its own, as the
// fold-flags test.
TEST(ProgramWindow, TheSoloHubsTopScreenIsLaidOutForThePort) {
  using velmor::testing::SoloHubFrame;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes ? "the scene passes on" : "VELMOR_PORTRAITS=0");
    const fs::path dir = scratch(passes ? "window_solo_hub" : "window_solo_hub_off");
    const fs::path data = dir / "data";
    const fs::path scan = dir / "scan";
    fs::create_directories(data);
    fs::create_directories(scan);
    std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\ntop_shape = "
                                             "\"console\"\nwidescreen_default_migrated = true\n";
    velmor::testing::ListFrames frames;
    for (const auto& [offset, bytes] : SoloHubFrame::blobs()) {
      frames.blobs.emplace_back(GUEST_VRAM + offset, bytes);
    }
    const std::uint32_t top = GUEST_VRAM + SoloHubFrame::TOP_BUFFER;
    const std::uint32_t end = top + SoloHubFrame::TOP_BUFFER_BYTES;
    const std::uint32_t screen = GUEST_VRAM + SoloHubFrame::TOP_SCREEN;
    frames.fill(top, SoloHubFrame::FILL, end, top, SoloHubFrame::FILL, end)
        .list(SoloHubFrame::command_list())
        .transfer(top, screen, SoloHubFrame::HEIGHT)
        .swap(0, screen, 0);  // no right-eye picture, whose transfers are skipped
    put_frames_mod(data, frames.bytes());
    std::vector<std::string> env{"VELMOR_LOG=info,velmor_gpu::hud=debug",
                                 "VELMOR_SCAN=" + scan.string()};
    if (!passes) env.emplace_back("VELMOR_PORTRAITS=0");
    const Started run =
        start_program({"--renderer", "software", "--rasterizer", "software", "--mute", "--data",
                       data.string(), (titles / "list.cxi").string()},
                      env, display);
    const std::string on = "velmor_gpu::hud: HUD scene solo hub on\n";
    const bool scene = !passes || wait_for_message(run, on);
    const std::vector<std::uint32_t> want = SoloHubFrame::top_screen(passes);
    const std::optional<std::vector<std::uint32_t>> got =
        scene ? top_screen_until(scan, screen, want) : std::nullopt;
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(scene) << ran.err;
    ASSERT_TRUE(got.has_value()) << ran.err;
    EXPECT_TRUE(SoloHubFrame::screen_equals(
        *got, want, passes ? "program_solo_hub_laid_out" : "program_solo_hub_as_drawn"));
    if (!passes) {
      EXPECT_EQ(ran.err.find(on), std::string::npos) << ran.err;
    }
    EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
  }
}

// The list title in the window draws the file-select (then the solo-hub) scene's top-screen
// draws and the screen's bottom draws. The scene turns on, and the bottom screen, read back
// through the scan tool, shows the key background (cyan, or the magenta backdrop) with each
// element at its patch's move; with VELMOR_PORTRAITS=0 all are drawn where the list puts them.
// On an X server of its own, as the fold-flags test.
TEST(ProgramWindow, TheMenuScreensBottomElementsLieOverTheKey) {
  using velmor::testing::MenuFrame;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  struct Run {
    MenuFrame::Scene scene;
    bool passes;
    const char* name;
    const char* on;
  };
  for (const Run& r : {Run{MenuFrame::Scene::FileSelect, true, "file_select",
                           "velmor_gpu::hud: HUD scene file select on\n"},
                       Run{MenuFrame::Scene::SoloHub, true, "solo_hub",
                           "velmor_gpu::hud: HUD scene solo hub on\n"},
                       Run{MenuFrame::Scene::FileSelect, false, "file_select_off",
                           "velmor_gpu::hud: HUD scene file select on\n"}}) {
    SCOPED_TRACE(r.name);
    const MenuFrame frame(r.scene);
    const fs::path dir = scratch(std::string("window_menu_") + r.name);
    const fs::path data = dir / "data";
    const fs::path scan = dir / "scan";
    fs::create_directories(data);
    fs::create_directories(scan);
    std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\ntop_shape = "
                                             "\"console\"\nwidescreen_default_migrated = true\n";
    velmor::testing::ListFrames frames;
    for (const auto& [offset, bytes] : frame.blobs()) {
      frames.blobs.emplace_back(GUEST_VRAM + offset, bytes);
    }
    const std::uint32_t top = GUEST_VRAM + MenuFrame::TOP_BUFFER;
    const std::uint32_t bottom = GUEST_VRAM + MenuFrame::BOTTOM_BUFFER;
    const std::uint32_t top_screen = GUEST_VRAM + MenuFrame::TOP_SCREEN;
    const std::uint32_t bottom_screen = GUEST_VRAM + MenuFrame::BOTTOM_SCREEN;
    frames
        .fill(top, MenuFrame::FILL, top + MenuFrame::TOP_BUFFER_BYTES, bottom, MenuFrame::FILL,
              bottom + MenuFrame::BOTTOM_BUFFER_BYTES)
        .list(frame.command_list())
        .transfer(bottom, bottom_screen, MenuFrame::HEIGHT)
        .transfer(top, top_screen, MenuFrame::TOP_HEIGHT)
        .swap(0, top_screen, 0)  // no right-eye picture, whose transfers are skipped
        .swap(1, bottom_screen);
    put_frames_mod(data, frames.bytes());
    std::vector<std::string> env{"VELMOR_LOG=info,velmor_gpu::hud=debug",
                                 "VELMOR_SCAN=" + scan.string()};
    if (!r.passes) env.emplace_back("VELMOR_PORTRAITS=0");
    const Started run =
        start_program({"--renderer", "software", "--rasterizer", "software", "--mute", "--data",
                       data.string(), (titles / "list.cxi").string()},
                      env, display);
    const bool scene = !r.passes || wait_for_message(run, r.on);
    const std::vector<std::uint32_t> want = frame.bottom_screen(r.passes);
    const std::optional<std::vector<std::uint32_t>> got =
        scene ? top_screen_until(scan, bottom_screen, want) : std::nullopt;
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(scene) << ran.err;
    ASSERT_TRUE(got.has_value()) << ran.err;
    EXPECT_TRUE(MenuFrame::screen_equals(*got, want, std::string("program_menu_") + r.name));
    if (!r.passes) {
      EXPECT_EQ(ran.err.find(r.on), std::string::npos) << ran.err;
    }
    EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
  }
}

// The list title in the window draws the crucible intensity screen's top-screen draws with
// the bar strip at intensity 3 for two frames, then at 4. The strip's change is logged, and once
// its dissolve is over the top screen, read back through the scan tool, shows the strip at 4
// re-laid toward the left alone; with VELMOR_PORTRAITS=0 it is drawn where the list puts it.
// On an X server of its own, as the fold-flags test.
TEST(ProgramWindow, TheIntensityStripDissolvesIntoItsNewPlace) {
  using velmor::testing::CrucibleFrame;
  using velmor::testing::MenuFrame;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes ? "the patches on" : "VELMOR_PORTRAITS=0");
    const fs::path dir = scratch(passes ? "window_crucible" : "window_crucible_off");
    const fs::path data = dir / "data";
    const fs::path scan = dir / "scan";
    fs::create_directories(data);
    fs::create_directories(scan);
    std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\ntop_shape = "
                                             "\"console\"\nwidescreen_default_migrated = true\n";
    velmor::testing::ListFrames frames;
    for (const auto& [offset, bytes] : CrucibleFrame::blobs()) {
      frames.blobs.emplace_back(GUEST_VRAM + offset, bytes);
    }
    const std::uint32_t top = GUEST_VRAM + MenuFrame::TOP_BUFFER;
    const std::uint32_t end = top + MenuFrame::TOP_BUFFER_BYTES;
    const std::uint32_t screen = GUEST_VRAM + MenuFrame::TOP_SCREEN;
    frames.fill(top, MenuFrame::FILL, end, top, MenuFrame::FILL, end)
        .list(CrucibleFrame::command_list(CrucibleFrame::FROM), 2)
        .list(CrucibleFrame::command_list(CrucibleFrame::TO))
        .transfer(top, screen, MenuFrame::TOP_HEIGHT)
        .swap(0, screen, 0);  // no right-eye picture, whose transfers are skipped
    put_frames_mod(data, frames.bytes());
    std::vector<std::string> env{"VELMOR_LOG=info,velmor_gpu::hud=debug",
                                 "VELMOR_SCAN=" + scan.string()};
    if (!passes) env.emplace_back("VELMOR_PORTRAITS=0");
    const Started run =
        start_program({"--renderer", "software", "--rasterizer", "software", "--mute", "--data",
                       data.string(), (titles / "list.cxi").string()},
                      env, display);
    const std::string on = "velmor_gpu::hud: HUD scene crucible on\n";
    const std::string change = "velmor_gpu::hud: HUD intensity strip 3 to 4\n";
    const bool scene = !passes || (wait_for_message(run, on) && wait_for_message(run, change));
    const std::vector<std::uint32_t> want = CrucibleFrame::top_screen(CrucibleFrame::TO, passes);
    const std::optional<std::vector<std::uint32_t>> got =
        scene ? top_screen_until(scan, screen, want) : std::nullopt;
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(scene) << ran.err;
    ASSERT_TRUE(got.has_value()) << ran.err;
    EXPECT_TRUE(MenuFrame::screen_equals(
        *got, want, passes ? "program_crucible_laid_out" : "program_crucible_as_drawn"));
    if (!passes) {
      EXPECT_EQ(ran.err.find(on), std::string::npos) << ran.err;
    }
    EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
  }
}

// The bottom screen's band of the bottom frame, dumped through the scan tool until it shows
// `want` or 40 dumps have passed; the last dump.
std::optional<std::vector<std::uint32_t>> bottom_band_until(const fs::path& scan,
                                                            std::span<const std::uint32_t> want) {
  using velmor::testing::BottomFrame;
  constexpr std::uint32_t BAND = 0x1F000000 + BottomFrame::BOTTOM_SCREEN +
                                 4 * BottomFrame::WIDTH * BottomFrame::BAND_FIRST_ROW;
  std::optional<std::vector<std::uint32_t>> got;
  for (int i = 0; i < 40; ++i) {
    got = scan_words(scan, BAND, BottomFrame::BAND_ROWS * BottomFrame::WIDTH);
    if (!got || std::ranges::equal(*got, want)) break;
    ::usleep(100'000);
  }
  return got;
}

// The list title in the window draws a La4 draw of 144 vertices, one of 145 and an A4 draw into
// its bottom screen. With the game mode written the fold flags are up and the bottom screen,
// read back through the scan tool, lacks the 145-vertex and the A4 draws; without it all three
// are drawn. The HUD layer's bottom chain is off (VELMOR_PORTRAITS=0), which would finish every
// folded bottom draw itself. On an X server of its own, as the fold-flags test.
TEST(ProgramWindow, TheFoldedBottomScreenSkipsTheLongAndTheA4Draws) {
  using velmor::testing::BottomFrame;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  const auto band = [](const std::array<bool, BottomFrame::DRAWS>& drawn) {
    const std::vector<std::uint32_t> screen = BottomFrame::bottom_screen(drawn);
    const auto first = screen.begin() + BottomFrame::BAND_FIRST_ROW * BottomFrame::WIDTH;
    return std::vector<std::uint32_t>(first, first + BottomFrame::BAND_ROWS * BottomFrame::WIDTH);
  };
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "the game mode written" : "no game mode");
    const fs::path dir = scratch(written ? "window_bottom_folded" : "window_bottom_unfolded");
    const fs::path data = dir / "data";
    const fs::path scan = dir / "scan";
    fs::create_directories(data);
    fs::create_directories(scan);
    std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\n";
    velmor::testing::ListFrames frames;
    frames.game_mode = written ? 1 : 0;
    frames.mode_frames = written ? 0xFFFFFFFF : 0;
    for (const auto& [offset, bytes] : BottomFrame::blobs(false)) {
      frames.blobs.emplace_back(GUEST_VRAM + offset, bytes);
    }
    const std::uint32_t buffer = GUEST_VRAM + BottomFrame::BOTTOM_BUFFER;
    const std::uint32_t end = buffer + BottomFrame::BOTTOM_BUFFER_BYTES;
    const std::uint32_t screen = GUEST_VRAM + BottomFrame::BOTTOM_SCREEN;
    frames.fill(buffer, BottomFrame::FILL, end, buffer, BottomFrame::FILL, end)
        .list(BottomFrame::command_list(false))
        .transfer(buffer, screen, BottomFrame::HEIGHT)
        .swap(1, screen);
    put_frames_mod(data, frames.bytes());
    const Started run =
        start_program({"--renderer", "software", "--rasterizer", "software", "--mute", "--data",
                       data.string(), (titles / "list.cxi").string()},
                      {"VELMOR_LOG=info,velmor_gpu::hud=debug", "VELMOR_SCAN=" + scan.string(),
                       "VELMOR_PORTRAITS=0"},
                      display);
    const bool folding =
        !written ||
        wait_for_message(run, "velmor_gpu::hud: HUD fold flags 1 1 1 0, screen passes off 0\n");
    const std::vector<std::uint32_t> want = band({true, !written, !written, false});
    const std::optional<std::vector<std::uint32_t>> got =
        folding ? bottom_band_until(scan, want) : std::nullopt;
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(folding) << ran.err;
    ASSERT_TRUE(got.has_value()) << ran.err;
    EXPECT_TRUE(BottomFrame::screen_equals(
        *got, want, written ? "program_bottom_folded" : "program_bottom_unfolded"));
    EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
  }
}

// The list title in the window draws a no-area quad into its top buffer, which makes it the top
// image, and a bright La4 element in its bottom screen's lower-left corner. With the game mode
// written the bottom chain queues the element for the top image and the frame end, at the top
// screen's display transfer, draws it there: the top screen, read back through the scan tool,
// holds the fill and the element at its place and fade. The frame also draws the label's tail,
// which VELMOR_POWER_LABEL=off sends nowhere (nothing else on the screen) and "above" above the
// bar. On an X server of its own, as the fold-flags test.
TEST(ProgramWindow, TheFrameEndDrawsTheQueuedCornerElementIntoTheTopImage) {
  using velmor::testing::CornerElement;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
  // VRAM offsets.
  constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
  constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
  constexpr std::uint32_t TEXTURE = 0x100000;        // 32 x 32 La4
  constexpr std::uint32_t VERTICES = 0x110000;
  constexpr std::uint32_t NO_AREA_VERTICES = 0x111000;
  constexpr std::uint32_t TAIL_TEXTURE = 0x101000;  // 64 x 64 La4
  constexpr std::uint32_t TAIL_VERTICES = 0x112000;
  constexpr std::uint32_t TOP_SCREEN = 0x200000;  // 240 x 400 Rgba8, linear rows
  constexpr std::uint32_t FILL = 0x204060FF;
  constexpr std::uint32_t BOTTOM_FILL = 0x336699FF;
  constexpr std::uint32_t WIDTH = 240;
  constexpr std::uint32_t HEIGHT = 400;
  // The top screen's rows run from the top, the top image's y up.
  std::vector<std::uint32_t> want(std::size_t{WIDTH} * HEIGHT, FILL);
  std::uint32_t covered = 0;
  for (std::uint32_t row = 0; row < HEIGHT; ++row) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const std::optional<std::uint32_t> word = CornerElement::top_word(x, HEIGHT - 1 - row, FILL);
      if (!word) continue;
      want[std::size_t{row} * WIDTH + x] = *word;
      ++covered;
    }
  }
  ASSERT_EQ(covered, CornerElement::COVERED);
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  // With the switch off the tail's label is drawn nowhere; above the bar it is, and only there.
  for (const bool off : {true, false}) {
    SCOPED_TRACE(off ? "VELMOR_POWER_LABEL=off" : "VELMOR_POWER_LABEL=above");
    const fs::path dir = scratch(off ? "window_corner_element_off" : "window_corner_element_above");
    const fs::path data = dir / "data";
    const fs::path scan = dir / "scan";
    fs::create_directories(data);
    fs::create_directories(scan);
    // The console's own top shape: no squeeze along the top screen's 400-pixel side.
    std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\ntop_shape = "
                                             "\"console\"\nwidescreen_default_migrated = true\n";
    velmor::testing::ListFrames frames;
    frames.game_mode = 1;
    frames.mode_frames = 0xFFFFFFFF;
    frames.blobs.emplace_back(GUEST_VRAM + TEXTURE, std::vector<std::uint8_t>(32 * 32, 0xFF));
    frames.blobs.emplace_back(GUEST_VRAM + VERTICES,
                              CornerElement::vertices(CornerElement::CORNER));
    frames.blobs.emplace_back(GUEST_VRAM + NO_AREA_VERTICES,
                              CornerElement::vertices(CornerElement::NO_AREA));
    frames.blobs.emplace_back(GUEST_VRAM + TAIL_TEXTURE, std::vector<std::uint8_t>(64 * 64, 0xFF));
    frames.blobs.emplace_back(GUEST_VRAM + TAIL_VERTICES,
                              CornerElement::vertices(CornerElement::TAIL));
    const std::uint32_t top = GUEST_VRAM + TOP_BUFFER;
    const std::uint32_t bottom = GUEST_VRAM + BOTTOM_BUFFER;
    const std::uint32_t screen = GUEST_VRAM + TOP_SCREEN;
    frames.fill(top, FILL, top + WIDTH * HEIGHT * 4, bottom, BOTTOM_FILL, bottom + WIDTH * 320 * 4)
        .list(CornerElement::command_list(CornerElement::NO_AREA,
                                          {PHYSICAL_VRAM + TOP_BUFFER, PHYSICAL_VRAM + TEXTURE,
                                           PHYSICAL_VRAM + NO_AREA_VERTICES, HEIGHT}))
        .list(CornerElement::command_list(
            CornerElement::CORNER,
            {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + TEXTURE, PHYSICAL_VRAM + VERTICES}))
        .list(CornerElement::command_list(
            CornerElement::TAIL, {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + TAIL_TEXTURE,
                                  PHYSICAL_VRAM + TAIL_VERTICES}))
        .transfer(top, screen, HEIGHT)
        .swap(0, screen, 0);  // no right-eye picture, whose transfers are skipped
    put_frames_mod(data, frames.bytes());
    const Started run =
        start_program({"--renderer", "software", "--rasterizer", "software", "--mute", "--data",
                       data.string(), (titles / "list.cxi").string()},
                      {"VELMOR_LOG=info,velmor_gpu::hud=debug", "VELMOR_SCAN=" + scan.string(),
                       std::string("VELMOR_POWER_LABEL=") + (off ? "off" : "above")},
                      display);
    const bool folding =
        wait_for_message(run, "velmor_gpu::hud: HUD fold flags 1 1 1 0, screen passes off 0\n");
    // A dump holds at most 4096 words: the screen in bands of 17 rows.
    std::vector<std::uint32_t> got;
    constexpr std::uint32_t BAND = 17 * WIDTH;
    while (folding && got.size() < want.size()) {
      const auto count =
          static_cast<std::uint32_t>(std::min<std::size_t>(BAND, want.size() - got.size()));
      const auto words =
          scan_words(scan, screen + 4 * static_cast<std::uint32_t>(got.size()), count);
      if (!words) break;
      got.insert(got.end(), words->begin(), words->end());
    }
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(folding) << ran.err;
    ASSERT_EQ(got.size(), want.size()) << ran.err;
    // The tail's label above the bar: top image rows 191-195 by columns 314-335.
    const auto in_label = [](std::size_t i) {
      const std::size_t x = i % WIDTH;
      const std::size_t y = HEIGHT - 1 - i / WIDTH;
      return x >= 190 && x <= 196 && y >= 313 && y <= 336;
    };
    std::uint32_t wrong = 0;
    std::uint32_t label = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (!off && in_label(i)) {
        if (got[i] != FILL) ++label;
        continue;
      }
      if (!CornerElement::close(got[i], want[i]) && ++wrong <= 8) {
        ADD_FAILURE() << "pixel " << i % WIDTH << ", row " << i / WIDTH << ": " << std::hex
                      << got[i] << " not " << want[i];
      }
    }
    EXPECT_EQ(wrong, 0u);
    if (!off) {
      EXPECT_GT(label, 0u);
    }
    EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
  }
}

// Rows `first` to `first + rows - 1` of a 240-wide screen at `address`, dumped through the scan
// tool in bands of 17 rows (a dump holds at most 4096 words); nothing when a dump fails.
std::optional<std::vector<std::uint32_t>> scan_rows(const fs::path& scan, std::uint32_t address,
                                                    std::uint32_t first, std::uint32_t rows) {
  constexpr std::uint32_t BAND = 17 * 240;
  const std::uint32_t start = address + 4 * 240 * first;
  std::vector<std::uint32_t> got;
  while (got.size() < std::size_t{rows} * 240) {
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(BAND, std::size_t{rows} * 240 - got.size()));
    const auto words = scan_words(scan, start + 4 * static_cast<std::uint32_t>(got.size()), count);
    if (!words) return std::nullopt;
    got.insert(got.end(), words->begin(), words->end());
  }
  return got;
}

// The same rows of a computed screen.
std::vector<std::uint32_t> screen_rows(const std::vector<std::uint32_t>& screen,
                                       std::uint32_t first, std::uint32_t rows) {
  const auto from = screen.begin() + static_cast<std::ptrdiff_t>(std::size_t{first} * 240);
  return {from, from + static_cast<std::ptrdiff_t>(std::size_t{rows} * 240)};
}

// Pixels of `got` not within 2 of `want` per channel, the first few reported.
std::uint32_t wrong_pixels(std::span<const std::uint32_t> got, std::span<const std::uint32_t> want,
                           std::string_view what) {
  std::uint32_t wrong = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!velmor::testing::CornerElement::close(got[i], want[i]) && ++wrong <= 8) {
      ADD_FAILURE() << what << ": pixel " << i % 240 << ", row " << i / 240 << ": " << std::hex
                    << got[i] << " not " << want[i];
    }
  }
  return wrong;
}

// The list title in the window draws a no-area quad into its top buffer, which makes it the top
// image, and the picture layer (a blended 256 x 256 Etc1 quad) into its bottom screen. With the
// game mode written the bottom chain queues the layer as the backdrop and the frame end draws
// it small against the top image's row 0, rising by 0.125 a frame to 0.85 as its debug lines
// say and as each frame's copy of the top image, kept up to that frame, shows; the top screen,
// read back through the scan tool, holds it at 0.85 faded over its far rows, and the bottom
// screen only its fill. With VELMOR_PORTRAITS=0 the same frames leave the
// top screen its fill and draw the layer on the bottom screen where the list puts it.
TEST(ProgramWindow, TheFrameEndFadesThePictureLayerInAgainstTheTopImagesRowZero) {
  using velmor::testing::CornerElement;
  using velmor::testing::FoldPicture;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
  // VRAM offsets.
  constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
  constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
  constexpr std::uint32_t LAYER_TEXTURE = 0x100000;  // 256 x 256 Etc1
  constexpr std::uint32_t TEXTURE = 0x110000;        // 32 x 32 La4
  constexpr std::uint32_t LAYER_VERTICES = 0x112000;
  constexpr std::uint32_t NO_AREA_VERTICES = 0x113000;
  constexpr std::uint32_t TOP_SCREEN = 0x200000;     // 240 x 400 Rgba8, linear rows
  constexpr std::uint32_t BOTTOM_SCREEN = 0x280000;  // 240 x 320 Rgba8, linear rows
  constexpr std::uint32_t FILL = 0x204060FF;
  constexpr std::uint32_t BOTTOM_FILL = 0x336699FF;
  // The screens' rows run from the top, the images' y up.
  std::vector<std::uint32_t> top_want(240 * 400, FILL);
  std::vector<std::uint32_t> top_folded = top_want;
  for (std::uint32_t row = 0; row < 400; ++row) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      if (const auto word = FoldPicture::layer_word(x, 399 - row, FILL, 0.85F, 1)) {
        top_folded[std::size_t{row} * 240 + x] = *word;
      }
    }
  }
  std::vector<std::uint32_t> bottom_want(240 * 320, BOTTOM_FILL);
  std::vector<std::uint32_t> bottom_drawn = bottom_want;
  for (std::uint32_t row = 0; row < 320; ++row) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      const float v = static_cast<float>(x) + 0.5F;
      const float u = static_cast<float>(319 - row) + 0.5F;
      if (v > FoldPicture::ROW_LOW && v < FoldPicture::ROW_HIGH && u > FoldPicture::COLUMN_LOW &&
          u < FoldPicture::COLUMN_HIGH) {
        bottom_drawn[std::size_t{row} * 240 + x] = FoldPicture::COLOUR;
      }
    }
  }
  // Snapshots of the frames: 240 x 128 Rgba8, linear rows, the top image's row y at 127 - y.
  constexpr std::uint32_t SNAPSHOTS = 24;
  constexpr std::uint32_t SNAPSHOT_ROWS = 128;
  const auto snapshot = [](std::uint32_t k) {
    return GUEST_VRAM + 0x300000 + (k - 1) * 240 * SNAPSHOT_ROWS * 4;
  };
  // Of each, rows 40-56: the layer's last columns (to 79) and the fill beyond.
  constexpr std::uint32_t BAND_FIRST = 40;
  constexpr std::uint32_t BAND_ROWS = 17;
  const auto snapshot_band = [&](float alpha) {
    std::vector<std::uint32_t> band(240 * BAND_ROWS, FILL);
    for (std::uint32_t r = 0; r < BAND_ROWS; ++r) {
      for (std::uint32_t x = 0; x < 240; ++x) {
        const std::uint32_t y = SNAPSHOT_ROWS - 1 - (BAND_FIRST + r);
        if (const auto word = FoldPicture::layer_word(x, y, FILL, alpha, 1); word && alpha > 0) {
          band[std::size_t{r} * 240 + x] = *word;
        }
      }
    }
    return band;
  };
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  for (const bool portraits : {true, false}) {
    SCOPED_TRACE(portraits ? "the HUD layer on" : "VELMOR_PORTRAITS=0");
    const fs::path dir = scratch(portraits ? "window_backdrop_on" : "window_backdrop_off");
    const fs::path data = dir / "data";
    const fs::path scan = dir / "scan";
    fs::create_directories(data);
    fs::create_directories(scan);
    // The console's own top shape: no squeeze along the top screen's 400-pixel side.
    std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\ntop_shape = "
                                             "\"console\"\nwidescreen_default_migrated = true\n";
    velmor::testing::ListFrames frames;
    frames.game_mode = 1;
    frames.mode_frames = 0xFFFFFFFF;
    frames.blobs.emplace_back(GUEST_VRAM + LAYER_TEXTURE, FoldPicture::layer_texture());
    frames.blobs.emplace_back(GUEST_VRAM + TEXTURE, std::vector<std::uint8_t>(32 * 32, 0xFF));
    frames.blobs.emplace_back(GUEST_VRAM + LAYER_VERTICES, FoldPicture::layer_vertices());
    frames.blobs.emplace_back(GUEST_VRAM + NO_AREA_VERTICES,
                              CornerElement::vertices(CornerElement::NO_AREA));
    const std::uint32_t top = GUEST_VRAM + TOP_BUFFER;
    const std::uint32_t bottom = GUEST_VRAM + BOTTOM_BUFFER;
    frames.fill(top, FILL, top + 240 * 400 * 4, bottom, BOTTOM_FILL, bottom + 240 * 320 * 4)
        .list(CornerElement::command_list(CornerElement::NO_AREA,
                                          {PHYSICAL_VRAM + TOP_BUFFER, PHYSICAL_VRAM + TEXTURE,
                                           PHYSICAL_VRAM + NO_AREA_VERTICES, 400}))
        .list(FoldPicture::layer_list({PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + LAYER_TEXTURE,
                                       PHYSICAL_VRAM + LAYER_VERTICES}))
        .transfer(bottom, GUEST_VRAM + BOTTOM_SCREEN, 320)
        .swap(1, GUEST_VRAM + BOTTOM_SCREEN)
        .transfer(top, GUEST_VRAM + TOP_SCREEN, 400)
        .swap(0, GUEST_VRAM + TOP_SCREEN, 0);  // no right-eye picture, whose transfers are skipped
    // Frame k's top image, once the frame end has drawn into it: its last 128 rows in memory
    // (the image's rows 127 to 0) copied up to frame k only, not a top-screen frame of its own.
    for (std::uint32_t k = 1; k <= SNAPSHOTS; ++k) {
      constexpr std::uint32_t SIZE = 240 | SNAPSHOT_ROWS << 16;
      const std::uint32_t from = top + (400 - SNAPSHOT_ROWS) * 240 * 4;
      frames.records.emplace_back(LIST_RECORD_TRANSFER | k << 16,
                                  std::vector<std::uint32_t>{from, snapshot(k), SIZE, SIZE, 0});
    }
    put_frames_mod(data, frames.bytes());
    std::vector<std::string> env{"VELMOR_LOG=info,velmor_gpu::hud=debug",
                                 "VELMOR_SCAN=" + scan.string()};
    if (!portraits) env.emplace_back("VELMOR_PORTRAITS=0");
    const Started run =
        start_program({"--renderer", "software", "--rasterizer", "software", "--mute", "--data",
                       data.string(), (titles / "list.cxi").string()},
                      env, display);
    const bool folding =
        wait_for_message(run, "velmor_gpu::hud: HUD fold flags 1 1 1 0, screen passes off 0\n");
    // At its top, or (nothing queued) 20 frames on.
    bool settled = false;
    if (folding && portraits) {
      settled = wait_for_message(run, "velmor_gpu::hud: HUD backdrop shown at 0.85\n");
    } else if (folding) {
      for (int i = 0; i < 200 && !settled; ++i) {
        const auto count = scan_words(scan, LIST_FRAMES, 1);
        settled = count && (*count)[0] >= 20;
        if (!settled) ::usleep(50'000);
      }
    }
    // The top screen's last 102 rows, the layer's with the fill beyond; of the bottom screen 34
    // rows across the layer's high columns' edge (row 119 of the screen).
    constexpr std::uint32_t TOP_FIRST = 298;
    constexpr std::uint32_t TOP_ROWS = 102;
    constexpr std::uint32_t BOTTOM_FIRST = 102;
    constexpr std::uint32_t BOTTOM_ROWS = 34;
    const auto top_got =
        settled ? scan_rows(scan, GUEST_VRAM + TOP_SCREEN, TOP_FIRST, TOP_ROWS) : std::nullopt;
    // The frames' snapshots once the title is past the last: those without the layer, until the
    // first folded frame, and the eight from it.
    std::vector<std::optional<std::vector<std::uint32_t>>> frame_bands;
    std::size_t first = SNAPSHOTS;
    if (settled && portraits) {
      bool past = false;
      for (int i = 0; i < 200 && !past; ++i) {
        const auto count = scan_words(scan, LIST_FRAMES, 1);
        past = count && (*count)[0] > SNAPSHOTS;
        if (!past) ::usleep(50'000);
      }
      const std::vector<std::uint32_t> none = snapshot_band(0);
      for (std::uint32_t k = 1; past && k <= SNAPSHOTS && frame_bands.size() < first + 8; ++k) {
        frame_bands.push_back(scan_rows(scan, snapshot(k), BAND_FIRST, BAND_ROWS));
        const auto& got = frame_bands.back();
        if (first == SNAPSHOTS && got && !std::ranges::equal(*got, none, CornerElement::close)) {
          first = k - 1;
        }
      }
    }
    const auto bottom_got =
        settled ? scan_rows(scan, GUEST_VRAM + BOTTOM_SCREEN, BOTTOM_FIRST, BOTTOM_ROWS)
                : std::nullopt;
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(folding) << ran.err;
    ASSERT_TRUE(settled) << ran.err;
    ASSERT_TRUE(top_got && bottom_got) << ran.err;
    EXPECT_EQ(
        wrong_pixels(*top_got, screen_rows(portraits ? top_folded : top_want, TOP_FIRST, TOP_ROWS),
                     "top"),
        0u);
    EXPECT_EQ(
        wrong_pixels(*bottom_got,
                     screen_rows(portraits ? bottom_want : bottom_drawn, BOTTOM_FIRST, BOTTOM_ROWS),
                     "bottom"),
        0u);
    if (portraits) {
      // The frames before the first folded one without the layer, then the layer a step
      // stronger in each of eight frames.
      ASSERT_LE(first + 8, frame_bands.size()) << "no eight folded frames in the snapshots";
      for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE("folded frame " + std::to_string(i + 1));
        ASSERT_TRUE(frame_bands[first + i].has_value());
        const float alpha = std::min(0.125F * static_cast<float>(i + 1), 0.85F);
        EXPECT_EQ(wrong_pixels(*frame_bands[first + i], snapshot_band(alpha), "frame"), 0u);
      }
      // New, then shown a step higher each frame.
      std::size_t at = ran.err.find("HUD backdrop new at 0.125\n");
      EXPECT_NE(at, std::string::npos) << ran.err;
      for (const char* alpha : {"0.25", "0.375", "0.5", "0.625", "0.75", "0.85"}) {
        at = ran.err.find(fmt::format("HUD backdrop shown at {}\n", alpha), at);
        EXPECT_NE(at, std::string::npos) << alpha << "\n" << ran.err;
      }
    } else {
      EXPECT_EQ(ran.err.find("HUD backdrop"), std::string::npos) << ran.err;
    }
    EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
  }
}

// The list title in the window, its game mode not written, draws a no-area quad textured from a
// 512 x 512 La4 sheet into its top buffer (the unstretch mode's sheet, which makes that buffer
// the top image), 300 draws of the layer's 128 x 256 Etc1 sheet into its bottom screen, and then
// a small white element in the bottom screen's upper-right corner. The unstretch pass queues
// the element against U = 400 and the frame end's replay, its count past 283, draws it at full
// opacity: the top screen, read back through the scan tool, holds the fill and the element at
// U = 400 - (320 - u) s.
TEST(ProgramWindow, TheReplayDrawsTheUnstretchedCornerElementAgainstTheFarEnd) {
  using velmor::testing::CornerElement;
  using velmor::testing::FoldPicture;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
  // VRAM offsets.
  constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
  constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
  constexpr std::uint32_t SHEET_TEXTURE = 0x100000;  // 512 x 512 La4, left zero
  constexpr std::uint32_t LAYER_TEXTURE = 0x140000;  // 128 x 256 Etc1, left zero
  constexpr std::uint32_t TEXTURE = 0x150000;        // 32 x 32 La4
  constexpr std::uint32_t NO_AREA_VERTICES = 0x152000;
  constexpr std::uint32_t LAYER_VERTICES = 0x153000;
  constexpr std::uint32_t CORNER_VERTICES = 0x154000;
  constexpr std::uint32_t TOP_SCREEN = 0x200000;  // 240 x 400 Rgba8, linear rows
  constexpr std::uint32_t FILL = 0x204060FF;
  constexpr std::uint32_t BOTTOM_FILL = 0x336699FF;
  constexpr std::uint32_t LAYER_DRAWS = 300;
  std::vector<std::uint32_t> want(240 * 400, FILL);
  std::uint32_t covered = 0;
  for (std::uint32_t row = 0; row < 400; ++row) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      if (const auto word = FoldPicture::corner_word(x, 399 - row, 1)) {
        want[std::size_t{row} * 240 + x] = *word;
        ++covered;
      }
    }
  }
  // Rows 2-29 by columns 330-397.
  ASSERT_EQ(covered, 28u * 68);
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_unstretch_corner");
  const fs::path data = dir / "data";
  const fs::path scan = dir / "scan";
  fs::create_directories(data);
  fs::create_directories(scan);
  std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\ntop_shape = "
                                           "\"console\"\nwidescreen_default_migrated = true\n";
  constexpr CornerElement::Draw SHEET{512u << 16 | 512, 9, 10, 10, 10, 10, 1};
  constexpr CornerElement::Draw LAYER{128u << 16 | 256, 12, 20, 20, 200, 200, 1};
  velmor::testing::ListFrames frames;
  frames.blobs.emplace_back(GUEST_VRAM + TEXTURE, std::vector<std::uint8_t>(32 * 32, 0xFF));
  frames.blobs.emplace_back(GUEST_VRAM + NO_AREA_VERTICES, CornerElement::vertices(SHEET));
  frames.blobs.emplace_back(GUEST_VRAM + LAYER_VERTICES, CornerElement::vertices(LAYER));
  frames.blobs.emplace_back(GUEST_VRAM + CORNER_VERTICES,
                            CornerElement::vertices(FoldPicture::CORNER));
  std::vector<std::uint32_t> layers = CornerElement::command_list(
      LAYER, {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + LAYER_TEXTURE,
              PHYSICAL_VRAM + LAYER_VERTICES});
  velmor::testing::CommandListWriter again;
  for (std::uint32_t k = 1; k < LAYER_DRAWS; ++k) again.put(0x22E, 1);
  layers.insert(layers.end(), again.words.begin(), again.words.end());
  const std::uint32_t top = GUEST_VRAM + TOP_BUFFER;
  const std::uint32_t bottom = GUEST_VRAM + BOTTOM_BUFFER;
  const std::uint32_t screen = GUEST_VRAM + TOP_SCREEN;
  frames.fill(top, FILL, top + 240 * 400 * 4, bottom, BOTTOM_FILL, bottom + 240 * 320 * 4)
      .list(CornerElement::command_list(SHEET,
                                        {PHYSICAL_VRAM + TOP_BUFFER, PHYSICAL_VRAM + SHEET_TEXTURE,
                                         PHYSICAL_VRAM + NO_AREA_VERTICES, 400}))
      .list(layers)
      .list(CornerElement::command_list(FoldPicture::CORNER,
                                        {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + TEXTURE,
                                         PHYSICAL_VRAM + CORNER_VERTICES}))
      .transfer(top, screen, 400)
      .swap(0, screen, 0);  // no right-eye picture, whose transfers are skipped
  put_frames_mod(data, frames.bytes());
  const Started run = start_program(
      {"--renderer", "software", "--rasterizer", "software", "--mute", "--data", data.string(),
       (titles / "list.cxi").string()},
      {"VELMOR_LOG=info,velmor_gpu::hud=debug", "VELMOR_SCAN=" + scan.string()}, display);
  // The screen's first 85 rows: the element's (rows 2-69) with the fill around it.
  constexpr std::uint32_t ROWS = 85;
  const std::vector<std::uint32_t> band = screen_rows(want, 0, ROWS);
  std::optional<std::vector<std::uint32_t>> got;
  for (int i = 0; i < 40; ++i) {
    got = scan_rows(scan, screen, 0, ROWS);
    if (got && std::ranges::equal(*got, band, velmor::testing::CornerElement::close)) break;
    ::usleep(100'000);
  }
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  ASSERT_TRUE(got.has_value()) << ran.err;
  EXPECT_EQ(wrong_pixels(*got, band, "top"), 0u) << ran.err;
  EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
}

// The list title in the window, its game mode written: a no-area quad makes its top buffer the
// top image; in its bottom screen the tail of the text label (four bright La4 quads from row 43,
// which record the tail's span and are drawn nowhere by default) and then the text label of the
// 512 x 128 Rgba8 picture along that span. The bottom chain lifts the label, and the frame end
// draws it into the top image with its five outlines first: black at the texture's alpha times
// 0.92 x 145 (one pixel off along each axis) and 0.92 x 195 (off along both), the label white
// at 0.92 over them, both written as they are. The top screen, read back through the scan tool,
// holds exactly that.
TEST(ProgramWindow, TheFrameEndOutlinesTheLiftedTextLabelInTheTopImage) {
  using velmor::testing::CornerElement;
  using velmor::testing::FoldPicture;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
  // VRAM offsets.
  constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
  constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
  constexpr std::uint32_t PICTURE = 0x100000;        // 512 x 128 Rgba8, opaque
  constexpr std::uint32_t TEXTURE = 0x140000;        // 32 x 32 La4
  constexpr std::uint32_t TAIL_TEXTURE = 0x141000;   // 64 x 64 La4
  constexpr std::uint32_t NO_AREA_VERTICES = 0x143000;
  constexpr std::uint32_t TAIL_VERTICES = 0x144000;
  constexpr std::uint32_t LABEL_VERTICES = 0x145000;
  constexpr std::uint32_t TOP_SCREEN = 0x200000;  // 240 x 400 Rgba8, linear rows
  constexpr std::uint32_t FILL = 0x204060FF;
  constexpr std::uint32_t BOTTOM_FILL = 0x336699FF;
  constexpr CornerElement::Draw TAIL = FoldPicture::TAIL;
  constexpr CornerElement::Draw LABEL = CornerElement::TEXT_LABEL;
  std::vector<std::uint32_t> want(240 * 400, FILL);
  std::uint32_t ring = 0;
  for (std::uint32_t row = 0; row < 400; ++row) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      if (const auto word = FoldPicture::lifted_label_word(x, 399 - row)) {
        want[std::size_t{row} * 240 + x] = *word;
        ring += *word != 0xFFFFFFEB ? 1 : 0;
      }
    }
  }
  // A pixel wide along each side, two at the corners of the last outline.
  ASSERT_GT(ring, 2u * (141 + 21));
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path dir = scratch("window_lifted_label");
  const fs::path data = dir / "data";
  const fs::path scan = dir / "scan";
  fs::create_directories(data);
  fs::create_directories(scan);
  std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\ntop_shape = "
                                           "\"console\"\nwidescreen_default_migrated = true\n";
  velmor::testing::ListFrames frames;
  frames.game_mode = 1;
  frames.mode_frames = 0xFFFFFFFF;
  frames.blobs.emplace_back(GUEST_VRAM + PICTURE, std::vector<std::uint8_t>(512 * 128 * 4, 0xFF));
  frames.blobs.emplace_back(GUEST_VRAM + TEXTURE, std::vector<std::uint8_t>(32 * 32, 0xFF));
  frames.blobs.emplace_back(GUEST_VRAM + TAIL_TEXTURE, std::vector<std::uint8_t>(64 * 64, 0xFF));
  frames.blobs.emplace_back(GUEST_VRAM + NO_AREA_VERTICES,
                            CornerElement::vertices(CornerElement::NO_AREA));
  frames.blobs.emplace_back(GUEST_VRAM + TAIL_VERTICES, CornerElement::vertices(TAIL));
  frames.blobs.emplace_back(GUEST_VRAM + LABEL_VERTICES, CornerElement::vertices(LABEL));
  const std::uint32_t top = GUEST_VRAM + TOP_BUFFER;
  const std::uint32_t bottom = GUEST_VRAM + BOTTOM_BUFFER;
  const std::uint32_t screen = GUEST_VRAM + TOP_SCREEN;
  frames.fill(top, FILL, top + 240 * 400 * 4, bottom, BOTTOM_FILL, bottom + 240 * 320 * 4)
      .list(CornerElement::command_list(CornerElement::NO_AREA,
                                        {PHYSICAL_VRAM + TOP_BUFFER, PHYSICAL_VRAM + TEXTURE,
                                         PHYSICAL_VRAM + NO_AREA_VERTICES, 400}))
      .list(CornerElement::command_list(
          TAIL, {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + TAIL_TEXTURE,
                 PHYSICAL_VRAM + TAIL_VERTICES}))
      .list(CornerElement::command_list(
          LABEL,
          {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + PICTURE, PHYSICAL_VRAM + LABEL_VERTICES}))
      .transfer(top, screen, 400)
      .swap(0, screen, 0);  // no right-eye picture, whose transfers are skipped
  put_frames_mod(data, frames.bytes());
  const Started run = start_program(
      {"--renderer", "software", "--rasterizer", "software", "--mute", "--data", data.string(),
       (titles / "list.cxi").string()},
      {"VELMOR_LOG=info,velmor_gpu::hud=debug", "VELMOR_SCAN=" + scan.string()}, display);
  const bool folding =
      wait_for_message(run, "velmor_gpu::hud: HUD fold flags 1 1 1 0, screen passes off 0\n");
  // Rows 124-275 of the screen: the label's (128-271) with the fill around it. The first 13
  // frames move it 44 rows on, as after the right column.
  constexpr std::uint32_t FIRST = 124;
  constexpr std::uint32_t ROWS = 152;
  const std::vector<std::uint32_t> band = screen_rows(want, FIRST, ROWS);
  std::optional<std::vector<std::uint32_t>> got;
  for (int i = 0; folding && i < 40; ++i) {
    got = scan_rows(scan, screen, FIRST, ROWS);
    if (got && std::ranges::equal(*got, band, velmor::testing::CornerElement::close)) break;
    ::usleep(100'000);
  }
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  ASSERT_TRUE(folding) << ran.err;
  ASSERT_TRUE(got.has_value()) << ran.err;
  EXPECT_EQ(wrong_pixels(*got, band, "top"), 0u) << ran.err;
  EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
}

// How many of the window's pixels hold each of the drawing title's three colours (R in the
// lowest byte, as the server gives them).
struct DrawColours {
  std::size_t triangle = 0;
  std::size_t top = 0;
  std::size_t bottom = 0;
  friend bool operator==(const DrawColours&, const DrawColours&) = default;
};

std::uint32_t window_form(std::uint32_t rgba) {
  return 0xFF000000u | (rgba >> 24) | ((rgba >> 8) & 0xFF00u) | ((rgba << 8) & 0xFF0000u);
}

DrawColours count_colours(const std::vector<std::uint32_t>& pixels) {
  DrawColours c;
  c.triangle = static_cast<std::size_t>(
      std::count(pixels.begin(), pixels.end(), window_form(DRAW_TRIANGLE)));
  c.top = static_cast<std::size_t>(
      std::count(pixels.begin(), pixels.end(), window_form(DRAW_TOP_FILL)));
  c.bottom = static_cast<std::size_t>(
      std::count(pixels.begin(), pixels.end(), window_form(DRAW_BOTTOM_FILL)));
  return c;
}

// The drawing title in the window. With the Vulkan presenter the renderer draws on its device
// and the screens are shown straight from its images; with OpenGL it makes a device of its own
// and the screens are its read-backs. Neither reads them from guest memory, as the CPU's draws
// are read. Either way the window shows, pixel for pixel, what it shows when the CPU draws. On
// an X server of its own.
TEST(ProgramWindow, TheDrawingTitleIsShownFromTheRenderersScreens) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "draw.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  void* connection = velmor::testing::open_display(display);
  ASSERT_NE(connection, nullptr);
  struct Case {
    std::string renderer;
    std::string rasterizer;
    std::string device;     // what follows the device's name; none on the CPU
    bool cpu_reads = true;  // the screens are read from guest memory
  };
  const Case cases[] = {
      {"vulkan", "hardware", " at 1x, shown straight from the GPU, through Vulkan", false},
      {"vulkan", "software", ""},
      {"gl", "hardware", " at 1x through Vulkan", false},
      {"gl", "software", ""}};
  std::vector<std::vector<std::uint32_t>> shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer + " " + c.rasterizer);
    const fs::path data = scratch("window_draw_" + c.renderer + c.rasterizer) / "data";
    fs::create_directories(data);
    std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\nresolution = 1\n";
    const Started run =
        start_program({"--renderer", c.renderer, "--rasterizer", c.rasterizer, "--mute", "--data",
                       data.string(), (titles / "draw.cxi").string()},
                      {"VELMOR_WAIT_FOR_SHADERS=1", "VELMOR_LOG=info"}, display);
    const bool checked = wait_for_message(run, "[guest] draw title checks: 23 of 23 passed");
    // This run's window, not one an earlier test's program is still taking down.
    std::string id = xdotool_on(display, {"search", "--sync", "--pid", std::to_string(run.pid)});
    id = id.substr(0, id.find('\n'));
    const std::string geometry = xdotool_on(display, {"getwindowgeometry", id});
    int width = 0;
    int height = 0;
    const auto at = geometry.find("Geometry: ");
    if (at != std::string::npos) {
      std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height);
    }
    std::vector<std::uint32_t> pixels;
    if (checked && !id.empty() && width > 0 && height > 0) {
      const auto window = static_cast<std::uintptr_t>(std::stoull(id));
      velmor::testing::keep_window_contents(connection, window);
      // The presenter hands frames to the server in its own time: the screens arrive after the
      // title's transfers.
      for (int tries = 0; tries < 200; ++tries) {
        if (auto read = velmor::testing::window_pixels(connection, window, width, height)) {
          pixels = std::move(*read);
        }
        const DrawColours colours = count_colours(pixels);
        if (colours.triangle > 1000 && colours.top > 1000 && colours.bottom > 1000) break;
        ::usleep(25'000);
      }
    }
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(checked) << ran.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const auto line_at = ran.err.find("drawing on llvmpipe (");
    if (c.device.empty()) {
      EXPECT_EQ(line_at, std::string::npos) << ran.err;
    } else {
      ASSERT_NE(line_at, std::string::npos) << ran.err;
      const std::string line = ran.err.substr(line_at, ran.err.find('\n', line_at) - line_at);
      EXPECT_TRUE(line.ends_with(c.device)) << line;
    }
    EXPECT_EQ(ran.validation.find("Validation Error"), std::string::npos) << ran.validation;
    const std::string log = read_file(data / "velmor.log");
    EXPECT_EQ(log.find("CPU screen read") != std::string::npos, c.cpu_reads) << log;
    const DrawColours colours = count_colours(pixels);
    EXPECT_GT(colours.triangle, 1000U) << geometry;
    EXPECT_GT(colours.top, 1000U) << geometry;
    EXPECT_GT(colours.bottom, 1000U) << geometry;
    shown.push_back(std::move(pixels));
  }
  velmor::testing::close_display(connection);
  ASSERT_EQ(shown.size(), 4U);
  EXPECT_TRUE(shown[0] == shown[1]) << "the Vulkan presenter shows other pixels from the GPU";
  EXPECT_TRUE(shown[2] == shown[3]) << "the OpenGL presenter shows other pixels from the GPU";
}

// With frame interpolation at 120 frames a second, the renderer on the presenter's device records
// the list title's frames (another title than the port's, its triangle moving every second
// frame) on its replay tapes, as its debug lines tell, and hands whole tapes over, whose replays
// the window then shows; at 60 it records none. Nothing fails on the way. On an X server of its
// own.
TEST(ProgramWindow, TheRendererRecordsFramesForReplayAboveNinetyFramesASecond) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list_general.cxi"))
      << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  struct Case {
    std::string fps_limit;
    bool records;
  };
  for (const Case& c : {Case{"fps120", true}, Case{"fps60", false}}) {
    SCOPED_TRACE(c.fps_limit);
    const fs::path data = scratch("window_replay_" + c.fps_limit) / "data";
    put_frames_mod(data, moved_triangle_frames(true), "0004000000ABCD00");
    std::ofstream(data / "settings.toml")
        << "qel_defaults_applied = true\nlayout = \"top_only\"\nframe_interpolation = true\n"
        << "fps_limit = \"" << c.fps_limit << "\"\n";
    const Started run = start_program(
        {"--renderer", "vulkan", "--mute", "--data", data.string(),
         (titles / "list_general.cxi").string()},
        {"VELMOR_LOG=info,velmor_gpu::raster::hardware=debug,velmor::in_between=debug",
         "VELMOR_SMOOTH_GUARD=0"},
        display, false, false, VELMOR_GENERAL_PROGRAM);
    const bool on = wait_for_message(run, ": frame interpolation on\n");
    // Recording: until a whole tape is handed over and a present shows its replay. Otherwise
    // some frames: the window title, which counts them, is set twice a second.
    const bool handed = on && c.records && wait_for_message(run, " ready with ");
    const bool shown = handed && wait_for_message(run, "in-between frames shown from t = ");
    const std::string id =
        on && !c.records ? program_window(display, run, " - frame ") : std::string();
    std::optional<std::uint64_t> frames;
    for (int i = 0; i < 400 && !id.empty() && frames.value_or(0) < 10; ++i) {
      frames = title_frame(display, id);
      ::usleep(50'000);
    }
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(on) << ran.err;
    EXPECT_TRUE(handed || !c.records) << ran.err;
    EXPECT_TRUE(shown || !c.records) << ran.err;
    EXPECT_TRUE(c.records || frames.value_or(0) >= 10) << ran.err;
    const std::string log = read_file(data / "velmor.log");
    EXPECT_EQ(log.find("the GPU records frames for replay") != std::string::npos, c.records) << log;
    EXPECT_EQ(log.find("] replay tape ") != std::string::npos, c.records) << log;
    EXPECT_EQ(log.find("in-between frames shown") != std::string::npos, c.records) << log;
    EXPECT_EQ(log.find("the GPU could not"), std::string::npos) << log;
    EXPECT_EQ(ran.validation.find("Validation Error"), std::string::npos) << ran.validation;
  }
}

// The drawing title in a window at scale 2 with the nearest filter, its renderer at resolution 2:
// the window shows the top screen as the GPU drew it, read back from a device of the renderer's
// own (OpenGL) or straight from its image on the presenter's (Vulkan), the triangle's edges
// cutting through pairs of window rows, where guest memory's picture repeats every row twice,
// as it does when the CPU draws.
TEST(ProgramWindow, AtResolutionTwoTheWindowShowsTheScreenTheGpuDrew) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "draw.cxi")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  struct Case {
    std::string renderer;
    std::string rasterizer;
  };
  for (const Case& c :
       {Case{"gl", "hardware"}, Case{"vulkan", "hardware"}, Case{"gl", "software"}}) {
    const std::string& rasterizer = c.rasterizer;
    SCOPED_TRACE(c.renderer + " " + rasterizer);
    const fs::path data = scratch("window_resolution_" + c.renderer + rasterizer) / "data";
    fs::create_directories(data);
    std::ofstream(data / "settings.toml")
        << "qel_defaults_applied = true\nfilter = \"pixels\"\nlayout = \"top_only\"\n";
    const Started run = start_program(
        {"--renderer", c.renderer, "--rasterizer", rasterizer, "--resolution", "2", "--scale", "2",
         "--mute", "--data", data.string(), (titles / "draw.cxi").string()},
        {"VELMOR_WAIT_FOR_SHADERS=1"}, display);
    const bool checked = wait_for_message(run, "[guest] draw title checks: 23 of 23 passed");
    std::string id = xdotool_on(display, {"search", "--sync", "--pid", std::to_string(run.pid)});
    id = id.substr(0, id.find('\n'));
    std::optional<velmor::testing::WindowPicture> shown;
    if (checked && !id.empty()) {
      shown = picture_showing(display, static_cast<std::uintptr_t>(std::stoull(id)),
                              window_form(DRAW_TRIANGLE));
    }
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(checked) << ran.err;
    ASSERT_TRUE(shown) << ran.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err.find("the GPU could not"), std::string::npos) << ran.err;
    if (rasterizer == "hardware") {
      const std::string straight = c.renderer == "vulkan" ? ", shown straight from the GPU," : "";
      EXPECT_NE(ran.err.find(" at 2x" + straight + " through Vulkan"), std::string::npos)
          << ran.err;
    }
    EXPECT_EQ(ran.validation.find("Validation Error"), std::string::npos) << ran.validation;
    // The top screen is where its fill shows, two window rows for each of the screen's (its
    // width follows the top's shape).
    const auto box = box_of(*shown, window_form(DRAW_TOP_FILL));
    ASSERT_TRUE(box);
    ASSERT_EQ((*box)[3] - (*box)[1] + 1, 480) << shown->width << "x" << shown->height;
    const auto at = [&](int x, int y) {
      return shown->pixels[static_cast<std::size_t>((*box)[1] + y) * shown->width + x];
    };
    int mixed = 0;
    int triangle = 0;
    for (int y = 0; y < 480; y += 2) {
      for (int x = (*box)[0]; x <= (*box)[2]; ++x) {
        if (at(x, y) == window_form(DRAW_TRIANGLE)) ++triangle;
        if (at(x, y + 1) != at(x, y)) ++mixed;
      }
    }
    EXPECT_GT(triangle, 1000);
    if (rasterizer == "hardware") {
      EXPECT_GT(mixed, 100) << "the edges are guest rows repeated";
    } else {
      EXPECT_EQ(mixed, 0);
    }
  }
}

// With show_controls on, the CONTROLS card is drawn in the window's free area right of the
// test pattern's bottom screen, as stored (with circle_up on Q, MOVE's first chip reads "Q"),
// and Escape's pause panel takes it away; off, or with anaglyph stereo, no card is drawn. On an X
// server of its own, wider than the window's screens, for the keyboard focus.
TEST(ProgramWindow, TheControlsCardIsDrawnBesideTheScreensWhileShowControlsIsOn) {
  const velmor::testing::OwnDisplay own("1920x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  constexpr std::uint32_t PATTERN_BOTTOM = 0xFFDC5A28;  // #285ADC
  struct Case {
    std::string name;
    std::string settings;
    std::string picture;  // the card's stored picture; none: no card
  };
  std::optional<velmor::testing::Picture> first_card;
  for (const Case& c : {Case{"on", "show_controls = true\n", "controls_card_pattern"},
                        Case{"key_q", "show_controls = true\n[keys]\ncircle_up = \"KeyQ\"\n",
                             "controls_card_key_q"},
                        Case{"off", "show_controls = false\n", ""},
                        Case{"anaglyph", "show_controls = true\nstereo = \"anaglyph\"\n", ""}}) {
    const bool drawn = !c.picture.empty();
    SCOPED_TRACE(c.name);
    const fs::path data = scratch("window_controls_card_" + c.name) / "data";
    fs::create_directories(data);
    std::ofstream(data / "settings.toml") << "qel_defaults_applied = true\n" << c.settings;
    const Started run = start_program(
        {"--test-pattern", "--renderer", "gl", "--mute", "--data", data.string()}, {}, display);
    ASSERT_TRUE(wait_for_message(run, " velmor: presenting with the opengl backend\n"))
        << read_file(run.dir / "err");
    const std::string id = program_window(display, run, "Cinderwing");
    ASSERT_FALSE(id.empty());
    const auto window = static_cast<std::uintptr_t>(std::stoull(id));
    (void)xdotool_on(display, {"windowfocus", "--sync", id});
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});

    // The pattern's two screens shown, the card with them or never.
    std::optional<velmor::testing::WindowPicture> shown;
    for (int i = 0; i < 100; ++i) {
      shown = settled_picture(display, window);
      if (shown && box_of(*shown, PATTERN_BOTTOM) && (!drawn || box_of(*shown, CREAM))) break;
      ::usleep(50'000);
    }
    ASSERT_TRUE(shown);
    // (Anaglyph stereo mixes the top screen's colours; the bottom one keeps its own.)
    const auto bottom = box_of(*shown, PATTERN_BOTTOM);
    ASSERT_TRUE(bottom);
    const auto card = box_of(*shown, CREAM);
    EXPECT_EQ(card.has_value(), drawn);
    if (card) {
      // Right of the bottom screen and within its rows.
      EXPECT_GT((*card)[0], (*bottom)[2]);
      EXPECT_GE((*card)[1], (*bottom)[1]);
      EXPECT_LE((*card)[3], (*bottom)[3]);
      EXPECT_LT((*card)[2], shown->width);
      EXPECT_TRUE(panel_as_stored(*shown, *card, c.picture));
      // Against the card with the first bindings, only MOVE's first row differs.
      velmor::testing::Picture seen = crop(*shown, *card);
      if (!first_card) {
        first_card = seen;
      } else if (seen.width == first_card->width && seen.height == first_card->height) {
        std::optional<std::array<int, 4>> changed;
        for (int y = 0; y < seen.height; ++y) {
          for (int x = 0; x < seen.width; ++x) {
            if (seen.at(x, y) == first_card->at(x, y)) continue;
            if (!changed) changed = std::array<int, 4>{x, y, x, y};
            *changed = {std::min((*changed)[0], x), std::min((*changed)[1], y),
                        std::max((*changed)[2], x), std::max((*changed)[3], y)};
          }
        }
        ASSERT_TRUE(changed);
        EXPECT_LT((*changed)[2], seen.width / 2);
        EXPECT_LT((*changed)[3], seen.height / 3);
      } else {
        ADD_FAILURE() << "the cards differ in size";
      }

      // Paused: the pause panel's cream in the middle, the card's place black again.
      (void)xdotool_on(display, {"key", "--window", id, "Escape"});
      bool cleared = false;
      for (int i = 0; i < 100 && !cleared; ++i) {
        const auto now = settled_picture(display, window);
        const auto cream = now ? box_of(*now, CREAM) : std::nullopt;
        cleared = cream && (*cream)[2] < (*card)[0];
        if (!cleared) ::usleep(50'000);
      }
      EXPECT_TRUE(cleared);
    }
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    const Ran ran = finish(run);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
}

}  // namespace
}  // namespace velmor::main
