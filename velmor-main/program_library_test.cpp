// The velmor-library program: its usage text, and the games library's Recompile as a user
// clicks it, through the real job and the host's gcc, with velmor then running on the library
// it installed; Cancel during a build, and a build whose compiler fails.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/ui/ui_harness.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-main/testing/program_test_support.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/library/scan_library.hpp"
#include "velmor/src/menus/dialogs/message_window.hpp"
#include "velmor/src/menus/dialogs/recompile_window.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/src/menus/library/library_screen.hpp"
#include "velmor/src/platform/platform.hpp"

namespace velmor::main {
namespace {

constexpr std::string_view PORT_TITLE = "00040000000F7E00";

// A job of the port's title that stays in its compile step, for where its card puts its items.
class CompilingJob final : public velmor::app::seams::RecompileJob {
 public:
  [[nodiscard]] std::uint64_t id() const override { return 0x00040000000F7E00; }
  void cancel() override {}
  [[nodiscard]] bool finished() const override { return false; }
  [[nodiscard]] velmor::app::seams::RecompileOutcome outcome() const override { return {}; }
  [[nodiscard]] velmor::recompile::RecompileStatus status() const override {
    return velmor::recompile::Compiling{0, 1};
  }
  [[nodiscard]] std::chrono::steady_clock::duration elapsed() const override { return {}; }
};

struct CardLayout {
  std::vector<velmor::menus::kit::LoggedItem> items;
  std::uint32_t progress_colour = 0;  // the progress bar's fill, R in the lowest byte
};

// The library screen's items in a headless frame of the window's size over the scan of the
// folder, with a compiling job of the port's title when `compiling`. The scan looks for
// installed libraries under XDG_DATA_HOME, so it is the program's.
CardLayout card_layout(const fs::path& games, const fs::path& share, int width, int height,
                       bool compiling) {
  const velmor::testing::ScopedEnv home("XDG_DATA_HOME", share.c_str());
  velmor::testing::UiHarness ui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  velmor::app::App app(velmor::app::AppStart{}, velmor::platform::host_platform());
  app.settings.games = games;
  app.library.entries = velmor::library::scan_library(games, std::nullopt).entries;
  if (compiling) app.recompile_jobs.push_back(std::make_unique<CompilingJob>());
  velmor::menus::kit::TextureStore textures;
  CardLayout layout;
  for (int i = 0; i < 3; ++i) {
    ui.now = 0.1 * (i + 1);
    ui.frame([&] {
      layout.progress_colour = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
      (void)velmor::menus::library::show_library_bar(app, textures, {});
    });
  }
  layout.items = ui.items();
  return layout;
}

// The rectangle of the item `label` on the card that shows the port's title ID.
std::optional<std::array<float, 4>> port_card_item(const CardLayout& layout,
                                                   std::string_view label) {
  std::optional<std::array<float, 4>> found;
  bool port_card = false;
  for (const auto& item : layout.items) {
    if (item.label.starts_with("card ")) {
      if (port_card && found) return found;
      port_card = false;
      found.reset();
    } else if (item.label == PORT_TITLE) {
      port_card = true;
    } else if (item.label == label) {
      found = item.rect;
    }
  }
  return std::nullopt;
}

// The port's title's card.
std::optional<std::array<float, 4>> port_card(const CardLayout& layout) {
  bool port_card = false;
  for (const auto& item : layout.items) {
    if (item.label.starts_with("card ")) {
      if (port_card) return item.rect;
    } else if (item.label == PORT_TITLE) {
      port_card = true;
    }
  }
  return std::nullopt;
}

// The pixels of the card's failure text, #FF8080 drawn over the dark card: red well above
// green and blue (no other item of a card is that red).
int failure_text_pixels(const velmor::testing::WindowPicture& p, const std::array<float, 4>& rect) {
  int count = 0;
  for (int y = std::max(0, static_cast<int>(rect[1]));
       y < std::min(p.height, static_cast<int>(rect[3])); ++y) {
    for (int x = std::max(0, static_cast<int>(rect[0]));
         x < std::min(p.width, static_cast<int>(rect[2])); ++x) {
      const std::uint32_t px = p.pixels[static_cast<std::size_t>(y * p.width + x)];
      const int red = static_cast<int>(px & 0xFF);
      const int green = static_cast<int>((px >> 8) & 0xFF);
      const int blue = static_cast<int>((px >> 16) & 0xFF);
      count += red >= 160 && red - green >= 80 && red - blue >= 80 ? 1 : 0;
    }
  }
  return count;
}

void click_middle_of(const std::string& display, const std::string& id,
                     const std::array<float, 4>& rect) {
  (void)xdotool_on(
      display,
      {"mousemove", "--window", id, std::to_string(static_cast<int>((rect[0] + rect[2]) / 2)),
       std::to_string(static_cast<int>((rect[1] + rect[3]) / 2)), "click", "1"});
}

// A compiler script: gcc for its version; for anything else `body` (in sh).
fs::path write_compiler(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n"
                      << "if [ \"$1\" = --version ]; then exec gcc \"$@\"; fi\n"
                      << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// gcc, once the file `gate` exists: until the test makes it, every compile of the build waits,
// so the build stays in its compile step while the test looks at the card (two minutes at most).
fs::path gated_gcc(const fs::path& folder, const fs::path& gate) {
  return write_compiler(folder / "gated-gcc",
                        "i=0\nwhile [ ! -e '" + gate.string() +
                            "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
                            "exec gcc \"$@\"\n");
}

// One run of the library program in its own games folder, the hook title (the port's title ID)
// beside fixture titles, on a display of its own, with velmor's data home under `share`.
struct LibraryRun {
  fs::path dir{};
  fs::path share{};
  fs::path games{};
  std::string display{};
  Started run{};
  std::string id{};
  Geometry g{};
  std::uintptr_t window = 0;
};

// Starts the library program with the compiler `cc` and waits for its window at the corner.
void start_library(LibraryRun& r, const fs::path& cc, const std::vector<std::string>& env = {}) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "hook.cxi")) << "no fixture titles in " << titles;
  r.share = r.dir / "share";
  r.games = r.dir / "games";
  fs::create_directories(r.share / "velmor");
  fs::create_directories(r.games);
  for (const char* name : {"hook.cxi", "pad.cxi", "icon.cci"}) {
    fs::copy_file(titles / name, r.games / name);
  }
  std::ofstream(r.share / "velmor" / "settings.toml") << "games = '" << r.games.string() << "'\n";
  std::vector<std::string> run_env = {"XDG_DATA_HOME=" + r.share.string(), "CC=" + cc.string()};
  run_env.insert(run_env.end(), env.begin(), env.end());
  r.run = start_program({"--renderer", "gl", "--rasterizer", "software", "--mute"}, run_env,
                        r.display, false, false, VELMOR_GENERAL_PROGRAM);
  r.id = program_window(r.display, r.run, "^Velmor");
  ASSERT_FALSE(r.id.empty()) << read_file(r.run.dir / "err");
  (void)xdotool_on(r.display, {"windowsize", "--sync", r.id, "1280", "720"});
  (void)xdotool_on(r.display, {"windowmove", "--sync", r.id, "0", "0"});
  r.g = geometry_of(r.display, r.id);
  ASSERT_EQ(r.g.x, 0);
  ASSERT_EQ(r.g.y, 0);
  r.window = static_cast<std::uintptr_t>(std::stoul(r.id));
}

// Waits (a few minutes at most: a build under a loaded machine) for the standard error to hold
// the text.
bool wait_long_for(const Started& run, const std::string& text) {
  for (int i = 0; i < 5; ++i) {
    if (wait_for_message(run, text)) return true;
  }
  return false;
}

fs::path installed_library(const fs::path& share) {
  return share / "castforge" / (std::string(PORT_TITLE) + ".so");
}

// The port card's progress bar started: a twentieth of it filled at the compile step's
// beginning.
struct StartedBar {
  std::array<float, 4> filled{};
  std::uint32_t colour = 0;

  StartedBar(const std::array<float, 4>& bar, std::uint32_t fill)
      : filled{bar[0], bar[1], bar[0] + 10, bar[3]}, colour(fill) {}

  [[nodiscard]] bool shown(const velmor::testing::WindowPicture& p) const {
    return share_of(p, filled, colour) > 0.5;
  }
};

// Once the library's cards are drawn, clicks "Recompile" until the window shows the bar started;
// the picture that shows it, or none.
std::optional<velmor::testing::WindowPicture> click_until_started(
    const LibraryRun& r, const std::array<float, 4>& recompile, const StartedBar& bar) {
  if (!picture_once(r.display, r.window, [](const auto& p) { return centre_drawn(p); })) {
    return std::nullopt;
  }
  std::optional<velmor::testing::WindowPicture> running;
  for (int attempt = 0; attempt < 5 && !(running && bar.shown(*running)); ++attempt) {
    click_middle_of(r.display, r.id, recompile);
    running = picture_once(r.display, r.window, [&](const auto& p) { return bar.shown(p); });
  }
  if (running && bar.shown(*running)) return running;
  return std::nullopt;
}

TEST(ProgramLibrary, TheUsageIsItsOwn) {
  const std::string usage = read_file(VELMOR_LIBRARY_USAGE_GOLDEN);
  ASSERT_FALSE(usage.empty());
  ASSERT_NE(usage, read_file(VELMOR_USAGE_GOLDEN));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--headless", "10"}, 2, usage, "velmor: --headless needs a game\n"},
      {{"--bogus"}, 2, "", "velmor: unknown option '--bogus'\n"},
  };
  for (const Case& c : cases) {
    const Ran ran = finish(start_program(c.args, {}, {}, false, false, VELMOR_GENERAL_PROGRAM));
    EXPECT_EQ(ran.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(ran.out, c.out) << c.args[0];
    EXPECT_EQ(ran.err, c.err) << c.args[0];
  }
}

// "Recompile" on the port's title: while gcc is held at its compile the card shows "Cancel" and
// the progress line in place of the button; once let go the library is installed with its
// digest, the log names it, and velmor, started on the title with the same data home, binds it
// and runs the port's override from it (the title's status word 1).
TEST(ProgramLibrary, RecompileInstallsTheLibraryThatVelmorRunsOn) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  LibraryRun r{.dir = scratch("library_recompile"), .display = own.display()};
  ASSERT_FALSE(r.display.empty());
  const fs::path gate = r.dir / "gate";
  ASSERT_NO_FATAL_FAILURE(start_library(r, gated_gcc(r.dir, gate)));
  const auto w = static_cast<int>(r.g.width);
  const auto h = static_cast<int>(r.g.height);
  const CardLayout idle = card_layout(r.games, r.share, w, h, false);
  const CardLayout busy = card_layout(r.games, r.share, w, h, true);
  const auto recompile = port_card_item(idle, "Recompile");
  const auto progress = port_card_item(busy, "progress");
  ASSERT_TRUE(recompile && progress && port_card_item(busy, "Cancel"));
  const StartedBar bar(*progress, busy.progress_colour);
  const auto running = click_until_started(r, *recompile, bar);
  const bool started = wait_for_message(r.run, "recompiling hook");
  ASSERT_TRUE(running) << read_file(r.run.dir / "err");
  EXPECT_TRUE(started) << read_file(r.run.dir / "err");
  EXPECT_FALSE(fs::exists(installed_library(r.share)));
  std::ofstream(gate) << "go\n";
  const std::string installed =
      "recompiled hook, its library is " + installed_library(r.share).string() + "\n";
  const bool done = wait_long_for(r.run, installed);
  // The progress line goes with the job's end.
  const auto after =
      picture_once(r.display, r.window, [&](const auto& p) { return !bar.shown(p); });
  (void)::kill(r.run.pid, SIGTERM);
  const Ran ran = finish(r.run);
  ASSERT_TRUE(done) << ran.err;
  EXPECT_TRUE(after && !bar.shown(*after));
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  const fs::path library = installed_library(r.share);
  ASSERT_TRUE(fs::is_regular_file(library));
  EXPECT_EQ(read_file(fs::path(library.string() + ".sha256"))
                .substr(0, 64)
                .find_first_not_of("0123456789abcdef"),
            std::string::npos);

  // velmor in port mode, the same data home, no --recompiled: the installed library.
  const base::Bytes code = velmor::testing::guest::hook_title_program_image();
  const auto page_up = [](std::uint32_t size) { return (size + 0xFFFU) & ~0xFFFU; };
  const std::uint32_t status = 0x00100000 + page_up(base::load_le<std::uint32_t>(code.data() + 4)) +
                               page_up(base::load_le<std::uint32_t>(code.data() + 8));
  const fs::path scan = r.dir / "scan";
  fs::create_directories(scan);
  std::ofstream(scan / "scan.cmd") << fmt::format("dump {:08X} 1", status);
  const Ran port =
      finish(start_program({"--headless", "60", (r.games / "hook.cxi").string()},
                           {"XDG_DATA_HOME=" + r.share.string(), "VELMOR_SCAN=" + scan.string()}));
  EXPECT_EQ(port.exit_code, 0) << port.err;
  EXPECT_NE(port.err.find("running recompiled code from " + library.string()), std::string::npos)
      << port.err;
  // The title copies the mailbox word the port's on-foot override writes: 1 from the library.
  const std::string dumped = read_file(scan / "dump.out");
  ASSERT_GE(dumped.size(), 17U) << port.err;
  EXPECT_EQ(dumped.substr(9, 8), "00000001") << dumped;
}

// "Cancel" while the build's compiles are held: the job ends cancelled, the card says so
// ("failed, cancelled" in place of the progress line) and nothing is installed.
TEST(ProgramLibrary, CancelDuringABuildInstallsNothing) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  LibraryRun r{.dir = scratch("library_cancel"), .display = own.display()};
  ASSERT_FALSE(r.display.empty());
  const fs::path gate = r.dir / "gate";
  ASSERT_NO_FATAL_FAILURE(start_library(r, gated_gcc(r.dir, gate)));
  const auto w = static_cast<int>(r.g.width);
  const auto h = static_cast<int>(r.g.height);
  const auto recompile = port_card_item(card_layout(r.games, r.share, w, h, false), "Recompile");
  const CardLayout busy = card_layout(r.games, r.share, w, h, true);
  const auto cancel = port_card_item(busy, "Cancel");
  const auto progress = port_card_item(busy, "progress");
  ASSERT_TRUE(recompile && cancel && progress);
  const StartedBar bar(*progress, busy.progress_colour);
  const auto running = click_until_started(r, *recompile, bar);
  ASSERT_TRUE(running) << read_file(r.run.dir / "err");
  click_middle_of(r.display, r.id, *cancel);
  // The compiles already started end before the build stops.
  ASSERT_TRUE(wait_for_message(r.run, "recompiling hook")) << read_file(r.run.dir / "err");
  std::ofstream(gate) << "go\n";
  const bool cancelled = wait_long_for(r.run, "recompiling hook was cancelled\n");
  const auto after =
      picture_once(r.display, r.window, [&](const auto& p) { return !bar.shown(p); });
  (void)::kill(r.run.pid, SIGTERM);
  const Ran ran = finish(r.run);
  ASSERT_TRUE(cancelled) << ran.err;
  EXPECT_TRUE(after && !bar.shown(*after));
  EXPECT_EQ(ran.err.find("recompiled hook, its library is"), std::string::npos) << ran.err;
  EXPECT_FALSE(fs::exists(installed_library(r.share)));
  EXPECT_FALSE(fs::exists(fs::path(installed_library(r.share).string() + ".sha256")));
  // The card's "failed, cancelled", in the failure's colour.
  const auto card = port_card(busy);
  ASSERT_TRUE(after && card);
  EXPECT_GT(failure_text_pixels(*after, *card), 20) << "no failure text on the card";
  EXPECT_EQ(failure_text_pixels(*running, *card), 0);
}

// A compiler that answers for its version but fails every compile: the build fails, the card
// and the message window show the failure, and no library is left.
TEST(ProgramLibrary, ABuildWhoseCompilerFailsShowsTheTextAndInstallsNothing) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  LibraryRun r{.dir = scratch("library_failed_build"), .display = own.display()};
  ASSERT_FALSE(r.display.empty());
  const fs::path cc =
      write_compiler(r.dir / "failing-cc", "echo 'cc: no code today' >&2\nexit 1\n");
  ASSERT_NO_FATAL_FAILURE(start_library(r, cc));
  const auto recompile = port_card_item(card_layout(r.games, r.share, static_cast<int>(r.g.width),
                                                    static_cast<int>(r.g.height), false),
                                        "Recompile");
  ASSERT_TRUE(recompile);
  ASSERT_TRUE(picture_once(r.display, r.window, [](const auto& p) { return centre_drawn(p); }));
  const std::string failed = " velmor::recompile: recompiling hook failed, ";
  bool ended = false;
  for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
    click_middle_of(r.display, r.id, *recompile);
    ended = wait_for_message(r.run, failed);
  }
  ASSERT_TRUE(ended) << read_file(r.run.dir / "err");
  const std::string err = read_file(r.run.dir / "err");
  const std::size_t at = err.find(failed) + failed.size();
  const std::string text = err.substr(at, err.find('\n', at) - at);
  // The message window with the failure's text, where a headless frame puts it.
  velmor::app::UiState state;
  const std::string notice = "Recompiling hook failed, " + text;
  const DialogLayout layout =
      dialog_layout(static_cast<int>(r.g.width), static_cast<int>(r.g.height), "Velmor",
                    [&] {
                      state.notice = notice;
                      velmor::menus::show_message_window(state, {});
                    },
                    {});
  const auto shown = [&](const velmor::testing::WindowPicture& p) {
    return share_of(p, layout.title_bar, layout.title_colour) > 0.6;
  };
  const auto message = picture_once(r.display, r.window, shown);
  (void)::kill(r.run.pid, SIGTERM);
  const Ran ran = finish(r.run);
  EXPECT_TRUE(message && shown(*message)) << notice << "\n" << ran.err;
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_FALSE(fs::exists(installed_library(r.share)));
  EXPECT_FALSE(fs::exists(fs::path(installed_library(r.share).string() + ".sha256")));
}

// No compiler on the host (CC names none) and no Zig yet: "Recompile" asks whether to download
// Zig; yes, without the archive's size and digest configured, downloads nothing and the card
// tells why. The download addresses point at a closed port here, should they be used at all.
TEST(ProgramLibrary, WithoutACompilerTheDownloadIsOfferedAndRefusedWithoutItsPins) {
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  LibraryRun r{.dir = scratch("library_no_compiler"), .display = own.display()};
  ASSERT_FALSE(r.display.empty());
  ASSERT_NO_FATAL_FAILURE(start_library(r, r.dir / "no-such-cc",
                                        {"VELMOR_ZIG_ARCHIVE_SIZE=", "VELMOR_ZIG_ARCHIVE_SHA256=",
                                         "VELMOR_ZIG_MIRRORS=http://127.0.0.1:9/mirrors.txt",
                                         "VELMOR_ZIG_RELEASE_URL=http://127.0.0.1:9/zig"}));
  const auto w = static_cast<int>(r.g.width);
  const auto h = static_cast<int>(r.g.height);
  const CardLayout idle = card_layout(r.games, r.share, w, h, false);
  const auto recompile = port_card_item(idle, "Recompile");
  const auto card = port_card(idle);
  ASSERT_TRUE(recompile && card);
  std::optional<velmor::app::seams::RecompileRequest> prompt;
  const DialogLayout asked =
      dialog_layout(w, h, "Recompile",
                    [&] {
                      prompt = velmor::app::seams::RecompileRequest{.title_id = 0x00040000000F7E00};
                      (void)velmor::menus::show_recompile_window(prompt, {});
                    },
                    {});
  const auto prompt_shown = [&](const velmor::testing::WindowPicture& p) {
    return share_of(p, asked.title_bar, asked.title_colour) > 0.6;
  };
  ASSERT_TRUE(picture_once(r.display, r.window, [](const auto& p) { return centre_drawn(p); }));
  std::optional<velmor::testing::WindowPicture> shown;
  for (int attempt = 0; attempt < 5 && !(shown && prompt_shown(*shown)); ++attempt) {
    click_middle_of(r.display, r.id, *recompile);
    shown = picture_once(r.display, r.window, prompt_shown);
  }
  ASSERT_TRUE(shown && prompt_shown(*shown)) << read_file(r.run.dir / "err");
  click_middle_of(r.display, r.id, asked.item("Download it and recompile"));
  const std::string refused =
      " velmor::recompile: recompiling hook failed, Velmor knows no size and SHA-256 of the Zig "
      "archive: set VELMOR_ZIG_ARCHIVE_SIZE and VELMOR_ZIG_ARCHIVE_SHA256\n";
  const bool ended = wait_for_message(r.run, refused);
  const auto after = picture_once(
      r.display, r.window, [&](const auto& p) { return failure_text_pixels(p, *card) > 20; });
  (void)::kill(r.run.pid, SIGTERM);
  const Ran ran = finish(r.run);
  EXPECT_TRUE(ended) << ran.err;
  EXPECT_TRUE(after && failure_text_pixels(*after, *card) > 20) << "no failure text on the card";
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_FALSE(fs::exists(installed_library(r.share)));
}

}  // namespace
}  // namespace velmor::main
