// The release's hooks through the program: a velmor keyed to the hook title's code reports
// what the hooks did, locks the camera on the best enemy and follows the mouse.

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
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

#include "qel-common/src/hooks/camera_look.hpp"
#include "qel-common/src/hooks/target_search.hpp"
#include "qel-common/testing/game_world.hpp"
#include "testing/display/own_display.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/guest/title/hook_world.h"
#include "velmor-base/src/bytes.hpp"
#include "velmor-main/testing/program_test_support.hpp"

namespace velmor::main {
namespace {

// The hook title's status word (the first of its .data, after its page-aligned text and
// rodata), where it copies the game-mode word each frame.
std::uint32_t hook_status_address() {
  const velmor::base::Bytes code = velmor::testing::guest::hook_title_program_image();
  const auto page_up = [](std::uint32_t size) { return (size + 0xFFFU) & ~0xFFFU; };
  return 0x00100000 + page_up(velmor::base::load_le<std::uint32_t>(code.data() + 4)) +
         page_up(velmor::base::load_le<std::uint32_t>(code.data() + 8));
}

// Runs `program` headless on the hook title for 60 frames with a dump of its status word asked
// of the scan tool before the start (taken at the tool's first look, frame 20); the dumped word.
std::optional<std::uint32_t> hook_status_of(const char* program, const std::string& name,
                                            std::vector<std::string> extra) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("release_key_" + name);
  const fs::path scan = dir / "scan";
  fs::create_directories(scan);
  char command[64];
  std::snprintf(command, sizeof command, "dump %08X 1", hook_status_address());
  std::ofstream(scan / "scan.cmd") << command;
  std::vector<std::string> args = {"--headless", "60", (titles / "hook.cxi").string(), "--data",
                                   (dir / "data").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const Ran ran =
      finish(start_program(args, {"VELMOR_SCAN=" + scan.string()}, {}, false, false, program));
  EXPECT_EQ(ran.exit_code, 0) << name << ": " << ran.err;
  const std::string dump = read_file(scan / "dump.out");
  if (dump.size() < 17) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(dump.substr(9, 8), nullptr, 16));
}

// Runs `program` in its window on the hook title and asks the scan tool for its status word
// three times in a row, so that the last answer comes from frame 60 or later; that answer.
std::optional<std::uint32_t> windowed_hook_status_of(const char* program, const std::string& name,
                                                     std::vector<std::string> extra,
                                                     const std::string& display) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("release_key_window_" + name);
  const fs::path scan = dir / "scan";
  fs::create_directories(scan);
  std::vector<std::string> args = {"--renderer",
                                   "software",
                                   "--mute",
                                   "--data",
                                   (dir / "data").string(),
                                   (titles / "hook.cxi").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const Started run =
      start_program(args, {"VELMOR_SCAN=" + scan.string()}, display, false, false, program);
  char command[64];
  std::snprintf(command, sizeof command, "dump %08X 1", hook_status_address());
  std::optional<std::uint32_t> status;
  for (int look = 0; look < 3; ++look) {
    fs::remove(scan / "scan.out");
    fs::remove(scan / "dump.out");
    // Written whole under another name, so the tool never reads half a command.
    std::ofstream(scan / "scan.cmd.part") << command;
    fs::rename(scan / "scan.cmd.part", scan / "scan.cmd");
    bool answered = false;
    for (int i = 0; i < 600 && !answered; ++i) {
      answered = fs::exists(scan / "scan.out");
      if (!answered) ::usleep(50'000);
    }
    if (!answered) break;
    const std::string dump = read_file(scan / "dump.out");
    status =
        dump.size() < 17
            ? std::nullopt
            : std::optional(static_cast<std::uint32_t>(std::stoul(dump.substr(9, 8), nullptr, 16)));
  }
  (void)::kill(run.pid, SIGTERM);
  const Ran ran = finish(run);
  EXPECT_EQ(ran.exit_code, 0) << name << ": " << ran.err;
  return status;
}

// A program built with the hook title's code hash as its release key (VELMOR_RELEASE_KEY_PROGRAM,
// which the test tree builds and its own CTest entry names) installs the hooks: the title's frame
// loop sees the on-foot report, headless and in a window. The interpreter has no hooks, and the
// stock program names no release.
TEST(ProgramReleaseKey, TheReleasesHooksReportThroughTheProgram) {
  const char* keyed = std::getenv("VELMOR_RELEASE_KEY_PROGRAM");
  if (keyed == nullptr) GTEST_SKIP() << "runs with VELMOR_RELEASE_KEY_PROGRAM";
  ASSERT_TRUE(fs::is_regular_file(fs::path(VELMOR_FIXTURE_TITLES) / "hook.cxi"));
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> extra;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"keyed", keyed, {}, 1},
      {"keyed_interpreter", keyed, {"--interpreter"}, 0},
      {"stock", VELMOR_PROGRAM, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hook_status_of(c.program, c.name, c.extra), std::optional(c.status)) << c.name;
  }
  // The same in the window, on an X server of its own: a window of another test on the shared
  // one could take the focus, which pauses the game.
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  for (const Case& c : cases) {
    EXPECT_EQ(windowed_hook_status_of(c.program, c.name, c.extra, display), std::optional(c.status))
        << c.name << " in the window";
  }
}

// The hook title's world computed here: the yaw toward the enemy the Z-target search scores best.
float best_enemy_yaw() {
  qel::testing::GameWorld world;
  world.hook_title_world();
  const qel::hooks::FoundTarget best = qel::hooks::find_best_target(
      world.ctx(), {.player = HOOK_WORLD_PLAYER,
                    .eye = {HOOK_WORLD_EYE_X, HOOK_WORLD_EYE_Y, HOOK_WORLD_EYE_Z},
                    .yaw = HOOK_WORLD_YAW,
                    .view_pitch = HOOK_WORLD_PITCH,
                    .min_distance = qel::hooks::ZTARGET_MIN_DIST_FOOT});
  EXPECT_NE(best.entity, 0U);
  const float* at = HOOK_WORLD_ENEMY_AT[(best.entity - HOOK_WORLD_ENEMIES) / HOOK_WORLD_ENEMY_SIZE];
  return std::atan2(at[0] - HOOK_WORLD_EYE_X, at[2] - HOOK_WORLD_EYE_Z);
}

// A windowed run of `program` on the hook title with a scan folder: its title's result words and
// guest memory read through the scan tool, its frames waited for, and xdotool on its window.
class HookTitleRun {
 public:
  HookTitleRun(const char* program, const std::string& name, const std::string& display,
               const std::string& settings)
      : display_(display), dir_(scratch("hook_title_" + name)), scan_(dir_ / "scan") {
    fs::create_directories(scan_);
    fs::create_directories(dir_ / "data");
    if (!settings.empty()) std::ofstream(dir_ / "data" / "settings.toml") << settings;
    const fs::path titles = VELMOR_FIXTURE_TITLES;
    run_ = start_program({"--renderer", "software", "--mute", "--data", (dir_ / "data").string(),
                          (titles / "hook.cxi").string()},
                         {"VELMOR_SCAN=" + scan_.string()}, display, false, false, program);
    window_ = xdotool_on(
        display, {"search", "--sync", "--all", "--pid", std::to_string(run_.pid), "--name", "."});
    window_ = window_.substr(0, window_.find('\n'));
  }
  ~HookTitleRun() {
    (void)::kill(run_.pid, SIGTERM);
    const Ran ran = finish(run_);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
  HookTitleRun(const HookTitleRun&) = delete;
  HookTitleRun& operator=(const HookTitleRun&) = delete;

  [[nodiscard]] bool has_window() const { return !window_.empty(); }
  std::optional<std::vector<std::uint32_t>> words(std::uint32_t address, std::uint32_t count) {
    return scan_words(scan_, address, count);
  }
  std::optional<std::uint32_t> result(int index) {
    const auto got = words(hook_status_address(), HOOK_RESULT_COUNT);
    if (!got) return std::nullopt;
    return (*got)[static_cast<std::size_t>(index)];
  }
  // Waits for `count` more of the title's frames.
  bool wait_frames(std::uint32_t count) {
    const std::optional<std::uint32_t> from = result(HOOK_RESULT_FRAMES);
    for (int i = 0; from && i < 600; ++i) {
      const std::optional<std::uint32_t> now = result(HOOK_RESULT_FRAMES);
      if (!now) return false;
      if (*now >= *from + count) return true;
      ::usleep(20'000);
    }
    return false;
  }
  void input(std::vector<std::string> args) { (void)xdotool_on(display_, std::move(args)); }
  // Focused and clicked into, so that the game takes the pointer.
  void focus_and_click() {
    input({"windowfocus", "--sync", window_});
    input({"mousemove", "--window", window_, "320", "240", "click", "1"});
  }

 private:
  std::string display_;
  fs::path dir_;
  fs::path scan_;
  Started run_;
  std::string window_;
};

// Runs `program` in its window on the hook title, clicks into it and holds R (through XTest)
// for 40 of the title's frames; the camera's yaw then, read by the scan tool.
std::optional<float> held_z_target_yaw(const char* program, const std::string& name,
                                       const std::string& display) {
  HookTitleRun run(program, "z_target_" + name, display, {});
  EXPECT_TRUE(run.has_window()) << name << ": no window";
  if (!run.has_window() || !run.wait_frames(10)) return std::nullopt;
  run.focus_and_click();
  if (!run.wait_frames(20)) return std::nullopt;
  run.input({"keydown", "r"});
  std::optional<float> yaw;
  if (run.wait_frames(40)) {
    if (const auto words = run.words(HOOK_WORLD_CAMERA + 0x34, 1)) {
      yaw = std::bit_cast<float>((*words)[0]);
    }
  }
  run.input({"keyup", "r"});
  return yaw;
}

// The camera hook through the program (VELMOR_RELEASE_KEY_PROGRAM): on the hook title's world
// of three enemies, the captured pointer and R held lock the camera on the best-scored enemy,
// its yaw that of the test's own computation after 40 frames. The stock program leaves the yaw
// where the title put it. On an X server of its own, so that no other window takes the focus.
TEST(ProgramReleaseKey, ZTargetingLocksTheCameraOnTheBestEnemy) {
  const char* keyed = std::getenv("VELMOR_RELEASE_KEY_PROGRAM");
  if (keyed == nullptr) GTEST_SKIP() << "runs with VELMOR_RELEASE_KEY_PROGRAM";
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const float best = best_enemy_yaw();
  ASSERT_GT(std::fabs(best - HOOK_WORLD_YAW), 0.01F);
  const std::optional<float> locked = held_z_target_yaw(keyed, "keyed", display);
  ASSERT_TRUE(locked);
  EXPECT_NEAR(*locked, best, 1e-5F);
  EXPECT_EQ(held_z_target_yaw(VELMOR_PROGRAM, "stock", display), std::optional(HOOK_WORLD_YAW));
}

// The reticle and dash hooks through the program (VELMOR_RELEASE_KEY_PROGRAM). Flying (the
// console's X), mouse motion of (+30, +15) a frame through XTest walks the air reticle by the
// deltas to (400, 240) while its idle timers stay 0; on foot the sprint key held with the stick
// pushed dodges once: the dash check answers 0x800 one time and the game's pending dash bit is
// cleared. The stock program leaves the reticle where the title put it and never dodges.
TEST(ProgramReleaseKey, TheReticleFollowsTheMouseAndTheSprintKeyDodges) {
  const char* keyed = std::getenv("VELMOR_RELEASE_KEY_PROGRAM");
  if (keyed == nullptr) GTEST_SKIP() << "runs with VELMOR_RELEASE_KEY_PROGRAM";
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const std::string settings = "air_aim_speed = 1.0\nsprint_mode = \"hold_button\"\n";
  struct Case {
    const char* name;
    const char* program;
    bool hooks;
  };
  for (const Case c : {Case{"keyed", keyed, true}, Case{"stock", VELMOR_PROGRAM, false}}) {
    HookTitleRun run(c.program, std::string("reticle_") + c.name, display, settings);
    ASSERT_TRUE(run.has_window()) << c.name;
    ASSERT_TRUE(run.wait_frames(10)) << c.name;
    run.focus_and_click();
    ASSERT_TRUE(run.wait_frames(10)) << c.name;

    // On foot: the stick pushed up, then the sprint key.
    run.input({"keydown", "w"});
    ASSERT_TRUE(run.wait_frames(5)) << c.name;
    run.input({"keydown", "Shift_L"});
    ASSERT_TRUE(run.wait_frames(20)) << c.name;
    run.input({"keyup", "Shift_L", "keyup", "w"});
    EXPECT_EQ(run.result(HOOK_RESULT_DASHES), std::optional<std::uint32_t>(c.hooks ? 1 : 0))
        << c.name;
    const auto dash_word = run.words(HOOK_WORLD_DASH_PLAYER + 0x18, 1);
    ASSERT_TRUE(dash_word) << c.name;
    EXPECT_EQ((*dash_word)[0], c.hooks ? 0xFFFFF7FFU : 0xFFFFFFFFU) << c.name;

    // Flying.
    run.input({"keydown", "x"});
    ASSERT_TRUE(run.wait_frames(5)) << c.name;
    run.input({"keyup", "x"});
    ASSERT_TRUE(run.wait_frames(20)) << c.name;
    EXPECT_EQ(run.result(HOOK_RESULT_FLYING), std::optional<std::uint32_t>(1)) << c.name;
    const auto reticle = [&] {
      const auto got = run.words(HOOK_WORLD_RETICLE + 0xA4, 2);
      return got ? std::optional(
                       std::pair(std::bit_cast<float>((*got)[0]), std::bit_cast<float>((*got)[1])))
                 : std::nullopt;
    };
    const auto start = reticle();
    ASSERT_TRUE(start) << c.name;
    EXPECT_EQ(*start, std::pair(HOOK_WORLD_RETICLE_X, HOOK_WORLD_RETICLE_Y)) << c.name;
    for (int i = 0; i < 20; ++i) {
      run.input({"mousemove_relative", "--", "30", "15"});
      ASSERT_TRUE(run.wait_frames(1)) << c.name;
      if (i == 2 && c.hooks) {
        // On the way: by whole steps of the deltas.
        const auto at = reticle();
        ASSERT_TRUE(at) << c.name;
        const float dx = at->first - HOOK_WORLD_RETICLE_X;
        EXPECT_GT(dx, 0.0F);
        EXPECT_EQ(std::fmod(dx, 30.0F), 0.0F) << dx;
        EXPECT_EQ(dx, 2 * (at->second - HOOK_WORLD_RETICLE_Y)) << at->second;
      }
    }
    ASSERT_TRUE(run.wait_frames(5)) << c.name;
    const auto end = reticle();
    ASSERT_TRUE(end) << c.name;
    if (c.hooks) {
      EXPECT_EQ(*end, std::pair(400.0F, 240.0F)) << c.name;
      EXPECT_EQ(run.words(HOOK_WORLD_RETICLE + 0x208, 2),
                std::optional(std::vector<std::uint32_t>{0, 0}));
    } else {
      EXPECT_EQ(*end, std::pair(HOOK_WORLD_RETICLE_X, HOOK_WORLD_RETICLE_Y)) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmor::main
