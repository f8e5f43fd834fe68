// The velmor program run as a child: exit codes and messages of command lines, the usage
// text, the log file and its rotation across runs, and its window in the shared Xvfb.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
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
#include <numbers>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qel-common/src/hooks/camera_look.hpp"
#include "qel-common/src/hooks/target_search.hpp"
#include "qel-common/testing/game_world.hpp"
#include "testing/display/own_display.hpp"
#include "testing/display/window_pixels.hpp"
#include "testing/draws/bottom_frame.hpp"
#include "testing/draws/corner_element.hpp"
#include "testing/draws/fold_picture.hpp"
#include "testing/draws/menu_frame.hpp"
#include "testing/draws/solo_hub_frame.hpp"
#include "testing/draws/text_frame.hpp"
#include "testing/fixtures/artwork_fixture.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/fixtures/fake_presence_client.hpp"
#include "testing/fixtures/http_server.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/guest/list_frames_writer.hpp"
#include "testing/guest/title/draw_title.h"
#include "testing/guest/title/hook_world.h"
#include "testing/pictures/pictures.hpp"
#include "testing/ui/ui_harness.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/sha256.hpp"
#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_server.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/dlp/dlp_test_support.hpp"
#include "velmor-core/src/services/guest_program_test_support.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/pack/png_read.hpp"
#include "velmor-gpu/src/pack/png_write.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-main/program_run_env.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/rooms.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/library/scan_library.hpp"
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
#include "velmor/src/qel_options/bindings/binding_rows.hpp"
#include "velmor/src/qel_options/window/picker_rows.hpp"
#include "velmor/src/qel_options/window/settings_window.hpp"
#include "velmor/src/settings/settings.hpp"

extern char** environ;

// Memory-deny-write-execute (Linux 6.3), which Debian 12's headers predate.
#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#endif
#ifndef PR_MDWE_REFUSE_EXEC_GAIN
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

namespace velmor::main {
namespace {

namespace fs = std::filesystem;
namespace base = velmor::base;

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string validation;  // the validation layer's log
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path scratch(std::string_view name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("velmor_program_" + std::string(name));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A run of the program that has not been waited for yet.
struct Started {
  pid_t pid = -1;
  fs::path dir;
};

// The variables that choose the display and the audio driver: the runs set their own.
bool is_device_variable(const char* entry) {
  return std::strncmp(entry, "DISPLAY=", 8) == 0 ||
         std::strncmp(entry, "WAYLAND_DISPLAY=", 16) == 0 ||
         std::strncmp(entry, "SDL_VIDEODRIVER=", 16) == 0 ||
         std::strncmp(entry, "SDL_AUDIODRIVER=", 16) == 0;
}

// Starts the program with the arguments, the log variables replaced by `log_env` and colour
// off. With `display` it opens its window there; without one it finds no X server. Without
// `warm` the warm-up is off, so its line cannot land among the messages a test compares. With
// `refuse_exec_gain` no memory of the program may become executable after it was mapped.
// `program` is the executable run: the program itself unless a test names another.
Started start_program(const std::vector<std::string>& args,
                      const std::vector<std::string>& log_env = {}, const std::string& display = {},
                      bool warm = false, bool refuse_exec_gain = false,
                      const char* program = VELMOR_PROGRAM) {
  // Tests of this file run as parallel processes: each run has its own output files.
  static int runs = 0;
  const fs::path dir = scratch("io_" + std::to_string(::getpid()) + "_" + std::to_string(++runs));
  // The Standard data folder lies in the scratch folder, never in the real home. An audio driver
  // that does not exist makes the sound output fail with one text on every machine. A renderer's
  // caches and the validation layer's log stay in it too.
  std::vector<std::string> env = velmor::main::testing::program_run_env(dir);
  env.insert(env.end(), {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=none"});
  // A run may bring its own data home (an installed library in it, say).
  if (std::none_of(log_env.begin(), log_env.end(),
                   [](const std::string& e) { return e.starts_with("XDG_DATA_HOME="); })) {
    env.push_back("XDG_DATA_HOME=" + (dir / "xdg").string());
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  if (!warm) env.emplace_back("VELMOR_NO_WARM=");
  env.insert(env.end(), log_env.begin(), log_env.end());
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VELMOR_LOG", 10) != 0 && std::strncmp(*e, "VELMOR_NO_WARM=", 15) != 0 &&
        std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 &&
        std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0 &&
        std::strncmp(*e, "VK_LAYER_SETTINGS_PATH=", 23) != 0 &&
        std::strncmp(*e, "PORTLIGHT_DATA=", 15) != 0 && !is_device_variable(*e)) {
      env.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();
  if (refuse_exec_gain) {
    // The rule must be in force before the program starts, so the child sets it itself.
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Started started{.dir = dir};
    started.pid = ::fork();
    if (started.pid == 0) {
      if (::prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0L, 0L, 0L) != 0) ::_exit(126);
      if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
      ::execve(program, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    return started;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  Started started{.dir = dir};
  if (posix_spawn(&started.pid, program, &actions, nullptr, argv.data(), envp.data()) != 0) {
    started.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// Waits for the run to end and takes its outputs.
Ran finish(const Started& started) {
  Ran ran;
  if (started.pid < 0) return ran;
  int status = 0;
  waitpid(started.pid, &status, 0);
  ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ran.out = read_file(started.dir / "out");
  ran.err = read_file(started.dir / "err");
  ran.validation = read_file(started.dir / "validation.log");
  fs::remove_all(started.dir);
  return ran;
}

Ran run_program(const std::vector<std::string>& args,
                const std::vector<std::string>& log_env = {}) {
  return finish(start_program(args, log_env));
}

// The whole file of a run without a title: the storage report, then its one warning line,
// "[    0.012 WARN  velmor] ...".
bool is_lone_warning(const std::string& whole) {
  const auto first_end = whole.find('\n');
  if (first_end == std::string::npos ||
      whole.substr(0, first_end)
              .find(" INFO  velmor] storage mode: Custom (--data folder) (data=") ==
          std::string::npos) {
    return false;
  }
  const std::string text = whole.substr(first_end + 1);
  const std::string tail = " WARN  velmor] no sound, Audio target 'none' not available\n";
  if (text.size() != 1 + 9 + tail.size() || text[0] != '[' || !text.ends_with(tail)) return false;
  const std::string seconds = text.substr(1, 9);
  const auto first_digit = seconds.find_first_not_of(' ');
  if (first_digit == std::string::npos || seconds[5] != '.') return false;
  for (std::size_t i = first_digit; i < seconds.size(); ++i) {
    if (i != 5 && (seconds[i] < '0' || seconds[i] > '9')) return false;
  }
  return true;
}

// Standard error without the storage report that start-up logs first.
std::string without_storage_report(const std::string& err) {
  if (err.find(" velmor: storage mode: ") < err.find('\n')) return err.substr(err.find('\n') + 1);
  return err;
}

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "]";
  return text;
}

TEST(Program, CommandLinesExitCodesAndMessages) {
  const std::string usage = read_file(VELMOR_USAGE_GOLDEN);
  ASSERT_FALSE(usage.empty());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::string no_window = "velmor: could not start the window system, x11 not available\n";
  const Case cases[] = {
      {{"-h"}, 0, usage, ""},
      {{"--help", "--bogus"}, 0, usage, ""},
      {{"--bogus", "--help"}, 2, "", "velmor: unknown option '--bogus'\n"},
      {{"--scale"}, 2, "", "velmor: --scale needs a value\n"},
      {{"--scale", "-2"}, 2, "", "velmor: '-2' is not a scale\n"},
      {{"--resolution", "4294967296"}, 2, "", "velmor: '4294967296' is not a resolution\n"},
      {{"--renderer", "metal"}, 2, "", "velmor: unknown renderer 'metal'\n"},
      {{"--rasterizer", "Hardware"}, 2, "", "velmor: unknown rasterizer 'Hardware'\n"},
      {{"--rurodiriro"}, 2, "", "velmor: --recompiled needs a path\n"},
      {{"-"}, 2, "", "velmor: unknown option '-'\n"},
      {{"--headless", "10"}, 2, usage, "velmor: --headless needs a game\n"},
      {{"--save-icon", "x.ico"}, 1, "", "velmor: --save-icon needs a game\n"},
      {{"a.3ds", "--save-icon", "x.ico"}, 1, "", "velmor: a.3ds has no icon\n"},
      {{"--headless", "10", "bad.cci"},
       1,
       "",
       "Cinderwing: Vigilant Rurodiriro: ROM Required\n"
       "  Select or provide a decrypted USA copy of Cinderwing: Vigilant (.cia, .3ds, or .cci):\n"
       "  Select or drag and drop a decrypted .3ds, .cci, or .cia dump onto this window. It will "
       "be copied into app data once.\n"
       "  Any filename works (for example: baserom.cia, baserom.3ds, or baserom.cci).\n"
       "  Dump and decrypt your cartridge or eShop title on your 3DS using GodMode9.\n"},
      {{"--mute", "--scale", "+3", "--resolution", "40", "--renderer", "Vulkan"}, 0, "", no_window},
      {{"--mute", "--recompiled", "lib.so", "--rasterizer", "cpu", "a.3ds"}, 0, "", no_window},
  };
  for (const auto& c : cases) {
    const Ran ran = run_program(c.args);
    EXPECT_EQ(ran.exit_code, c.exit_code) << describe(c.args);
    EXPECT_EQ(ran.out, c.out) << describe(c.args);
    EXPECT_EQ(without_storage_report(ran.err), c.err) << describe(c.args);
  }
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  }
  return value;
}

// The picture of one of the .ico's PNG images, every pixel expected green.
void expect_green_png(const std::string& ico, std::size_t at, std::size_t size, std::uint32_t side,
                      const fs::path& scratch_file) {
  ASSERT_LE(at + size, ico.size());
  std::ofstream(scratch_file, std::ios::binary)
      .write(ico.data() + at, static_cast<std::streamsize>(size));
  const auto picture = velmor::gpu::pack::read_png_picture(scratch_file, false);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, side);
  EXPECT_EQ(picture->height, side);
  const std::vector<std::uint8_t> green = {0, 255, 0, 255};
  std::size_t others = 0;
  for (std::size_t i = 0; i + 4 <= picture->pixels.size(); i += 4) {
    if (!std::equal(green.begin(), green.end(), picture->pixels.begin() + static_cast<long>(i))) {
      ++others;
    }
  }
  EXPECT_EQ(others, 0U) << side;
}

TEST(Program, SaveIconWritesTheTitlesIconOrSaysWhyAndKeepsWhatWasThere) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "icon.cci")) << "no fixture titles in " << titles;
  const fs::path dir = scratch("save_icon");
  const fs::path out = dir / "out.ico";
  const Ran saved = run_program({"--save-icon", out.string(), (titles / "icon.cci").string()});
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  const std::string ico = read_file(out);
  ASSERT_GE(ico.size(), 38U);
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\2\0", 6));
  EXPECT_EQ(static_cast<std::uint8_t>(ico[6]), 48);
  EXPECT_EQ(static_cast<std::uint8_t>(ico[22]), 192);
  EXPECT_EQ(static_cast<std::uint8_t>(ico[23]), 192);
  const std::uint32_t size_1 = le32(ico, 6 + 8);
  const std::uint32_t size_2 = le32(ico, 22 + 8);
  EXPECT_EQ(le32(ico, 6 + 12), 38U);
  EXPECT_EQ(le32(ico, 22 + 12), 38U + size_1);
  EXPECT_EQ(ico.size(), 38U + size_1 + size_2);
  expect_green_png(ico, 38, size_1, 48, dir / "1.png");
  expect_green_png(ico, 38 + size_1, size_2, 192, dir / "2.png");

  // An encrypted dump has no icon to read: nothing is written.
  const fs::path none = dir / "none.ico";
  const fs::path encrypted = titles / "encrypted.cxi";
  const Ran refused = run_program({"--save-icon", none.string(), encrypted.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(without_storage_report(refused.err),
            "velmor: " + encrypted.string() + " has no icon\n");
  EXPECT_FALSE(fs::exists(none));

  // A name so long that no temporary fits beside it: the write fails, the old file stays.
  const fs::path kept = dir / (std::string(246, 'k') + ".ico");
  std::ofstream(kept) << "old icon";
  const Ran failed = run_program({"--save-icon", kept.string(), (titles / "icon.cci").string()});
  EXPECT_EQ(failed.exit_code, 1);
  // The dump's reader logs its info line first.
  EXPECT_TRUE(
      failed.err.ends_with("\nvelmor: could not write " + kept.string() + ", File name too long\n"))
      << failed.err;
  EXPECT_EQ(read_file(kept), "old icon");
}

TEST(Program, HeadlessTestPatternReportsAndADamagedDumpIsTold) {
  const fs::path dir = scratch("headless");
  const Ran pattern = run_program({"--headless", "60", "--test-pattern", "--data", dir.string()});
  EXPECT_EQ(pattern.exit_code, 0);
  EXPECT_TRUE(pattern.out.starts_with("Completed after 60 frames in ")) << pattern.out;
  EXPECT_NE(pattern.out.find("\n0.0 MIPS, "), std::string::npos) << pattern.out;

  const fs::path dump = dir / "damaged.cci";
  std::ofstream(dump) << std::string(0x400, 'x');
  const Ran damaged = run_program({"--headless", "60", dump.string(), "--data", dir.string()});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_NE(damaged.err.find("\nCinderwing: Vigilant Rurodiriro: "), std::string::npos)
      << damaged.err;
}

TEST(Program, AStartRemovesWhatAnUnfinishedImportLeftInTheGameFolder) {
  const fs::path dir = scratch("stale-import");
  const fs::path game = dir / "game";
  fs::create_directories(game);
  std::ofstream(game / "cinderwing_vigilant.3ds.tmp.k3Xq9Z") << std::string(0x1000, 'x');
  std::ofstream(game / "cinderwing_vigilant.3ds") << "an earlier import";
  const Ran ran = run_program({"--headless", "1", "--test-pattern", "--data", dir.string()});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_FALSE(fs::exists(game / "cinderwing_vigilant.3ds.tmp.k3Xq9Z"));
  EXPECT_TRUE(fs::exists(game / "cinderwing_vigilant.3ds"));
}

// The titles come from velmor-fixture-titles, which CTest runs before this file's tests.
TEST(Program, ATestBuiltTitleBootsHeadlessAndItsDamagedCopyIsTold) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "title.cxi"))
      << "no fixture titles in " << titles << ": run velmor-fixture-titles first";
  const fs::path dir = scratch("fixture_title");

  const Ran title =
      run_program({"--headless", "600", (titles / "title.cxi").string(), "--data", dir.string()});
  EXPECT_EQ(title.exit_code, 0) << title.err;
  EXPECT_TRUE(title.out.starts_with("Exited after 1 frames in ")) << title.out;
  EXPECT_NE(title.out.find(" MIPS, "), std::string::npos) << title.out;
  EXPECT_EQ(title.out.find("fatal errors"), std::string::npos) << title.out;

  const Ran damaged =
      run_program({"--headless", "60", (titles / "damaged.cxi").string(), "--data", dir.string()});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_EQ(damaged.out, "");
  // Cut off inside the ExeFS's header.
  EXPECT_TRUE(
      damaged.err.ends_with("\nCinderwing: Vigilant Rurodiriro: Could Not Open ROM\n"
                            "  Failed to read 'damaged.cxi': read past end of data: offset "
                            "0x1E0 in a 256-byte region\n"
                            "  Verify the file is a valid decrypted .cia, .3ds, or .cci "
                            "dump.\n"))
      << damaged.err;

  const Ran encrypted = run_program(
      {"--headless", "60", (titles / "encrypted.cxi").string(), "--data", dir.string()});
  EXPECT_EQ(encrypted.exit_code, 1);
  EXPECT_EQ(encrypted.out, "");
  EXPECT_TRUE(encrypted.err.ends_with(
      "\nCinderwing: Vigilant Rurodiriro: Encrypted ROM Detected\n"
      "  Found 'encrypted.cxi', but it is still encrypted.\n"
      "  Please export a decrypted .cia, .3ds, or .cci using GodMode9 on your 3DS (NCSD/CIA "
      "image options -> Build CIA / Decrypt file) and try again:\n"
      "  Select or drag and drop a decrypted .3ds, .cci, or .cia dump onto this window. It will "
      "be copied into app data once.\n"))
      << encrypted.err;

  // Another release of the game is refused before anything boots.
  const Ran european =
      run_program({"--headless", "60", (titles / "eu.3ds").string(), "--data", dir.string()});
  EXPECT_EQ(european.exit_code, 1);
  EXPECT_EQ(european.out, "");
  EXPECT_NE(european.err.find("\nCinderwing: Vigilant Rurodiriro: Unsupported ROM Version\n"
                              "  Found 'eu.3ds' with Title ID 00040000000F7F00 (this is the "
                              "European release).\n"
                              "  This port requires the USA release of Cinderwing: Vigilant "
                              "(Title ID 00040000000F7E00, CTR-P-QVNE).\n"),
            std::string::npos)
      << european.err;
  EXPECT_EQ(read_file(dir / "velmor.log").find("qel: booted " + (titles / "eu.3ds").string()),
            std::string::npos);
}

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

// "... | interpreted 1.23%" at the end of the report's second line; none when no compiled code
// was bound.
std::optional<double> interpreted_share(const std::string& out) {
  const std::string share = " | interpreted ";
  const auto at = out.find(share);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(out.substr(at + share.size()));
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A headless run boots as the window does: the title's code compiled into the data folder's
// cache by the first run and loaded from there by the next, and run as compiled code; with
// --interpreter nothing is compiled or bound.
TEST(Program, AHeadlessRunCompilesTheTitleOnceAndTheNextLoadsItFromTheCache) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path title = titles / "title.cxi";
  const fs::path dir = scratch("aot_cache");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first run" : "second run");
    const Ran run = run_program({"--headless", "600", title.string(), "--data", dir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
    const auto interpreted = interpreted_share(run.out);
    ASSERT_TRUE(interpreted) << run.out;
    EXPECT_LT(*interpreted, 50.0) << run.out;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_EQ(log.find("qel: compiled ") != std::string::npos, round == 0) << log;
    EXPECT_EQ(log.find("qel: loaded AOT cache " + (dir / "cache").string() + "/aot_v4_x86_64_") !=
                  std::string::npos,
              round == 1)
        << log;
    EXPECT_NE(log.find("qel: booted " + title.string()), std::string::npos) << log;
  }
  const std::vector<std::string> cached = folder_names(dir / "cache");
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_TRUE(cached[0].starts_with("aot_v4_x86_64_00040000000F7E00_")) << cached[0];
  EXPECT_TRUE(cached[0].ends_with(".aot")) << cached[0];

  const fs::path interpreted_dir = scratch("aot_interpreter");
  const Ran interpreted = run_program(
      {"--headless", "600", "--interpreter", title.string(), "--data", interpreted_dir.string()});
  EXPECT_EQ(interpreted.exit_code, 0) << interpreted.err;
  EXPECT_TRUE(interpreted.out.starts_with("Exited after 1 frames in ")) << interpreted.out;
  EXPECT_FALSE(interpreted_share(interpreted.out)) << interpreted.out;
  EXPECT_FALSE(fs::exists(interpreted_dir / "cache"));
}

// A library named with --recompiled that has no origins cannot tell which of its functions a
// mod changed: over the title with a code mod in the data folder the boot leaves it out, over
// the title's own code it runs.
TEST(Program, ALibraryWithoutOriginsIsLeftOutOverTheCodeOfAMod) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path library = titles / "no_origins" / "no_origins.so";
  ASSERT_TRUE(fs::is_regular_file(library)) << "no library in " << titles;
  const std::string refused = "a mod changed the game's code and " + library.string() +
                              " can't tell where, which code recompiled again can, interpreting "
                              "everything";
  const std::string running = "running recompiled code from " + library.string();
  for (const bool modded : {true, false}) {
    SCOPED_TRACE(modded ? "with the code mod" : "without it");
    const fs::path dir = scratch(modded ? "code_mod" : "no_code_mod");
    if (modded) {
      fs::create_directories(dir / "mods" / "00040000000F7E00");
      fs::copy_file(titles / "title_code.ips", dir / "mods" / "00040000000F7E00" / "code.ips");
    }
    // No frame runs: the library's one entry is no code of the title's.
    const Ran run = run_program({"--headless", "0", "--recompiled", library.string(),
                                 (titles / "title.cxi").string(), "--data", dir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Completed after 0 frames in ")) << run.out;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_EQ(log.find(refused) != std::string::npos, modded) << log;
    EXPECT_EQ(log.find(running) != std::string::npos, !modded) << log;
    EXPECT_EQ(interpreted_share(run.out).has_value(), !modded) << run.out;
  }
}

// A program that may not make memory executable cannot make the compiled image: the run says so
// and fails before any frame.
TEST(Program, AHeadlessRunWhoseCompiledImageCannotBeMadeFails) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("aot_refused");
  const Ran run = finish(
      start_program({"--headless", "600", (titles / "title.cxi").string(), "--data", dir.string()},
                    {}, {}, false, true));
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(
      run.err.ends_with("\nCinderwing: Vigilant Rurodiriro: AOT compilation failed: "
                        "mprotect(PROT_READ|PROT_EXEC) failed\n"))
      << run.err;
}

// The fixture title's code compiled to x86-64 and saved as the cache saves it, named on the
// command line and run with every block checked against the interpreter.
TEST(Program, TheTitleRunsFromItsCompiledImageUnderLockstep) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "aot" / "title.aot"))
      << "no compiled image in " << titles << ": run velmor-fixture-titles first";
  const fs::path dir = scratch("compiled_title");
  const Ran run =
      run_program({"--headless", "600", "--recompiled", (titles / "aot" / "title.aot").string(),
                   (titles / "title.cxi").string(), "--data", dir.string()},
                  {"VELMOR_VERIFY_LOCKSTEP=1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
  const std::string verified = "\nlockstep: verified ";
  const auto at = run.out.find(verified);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_GT(std::stoull(run.out.substr(at + verified.size())), 0u) << run.out;
  EXPECT_EQ(run.out.find("fatal errors"), std::string::npos) << run.out;
}

// The title program with a code module in its RomFS, as a compressed cartridge image and as
// an installable, run from the library castforge built of each.
TEST(Program, TheTitleRunsFromTheLibraryBuiltOfItsDump) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  for (const std::string kind : {"cci", "cia"}) {
    SCOPED_TRACE(kind);
    const fs::path library = titles / "recompiled" / kind / "00040000000F7E00.so";
    ASSERT_TRUE(fs::is_regular_file(library)) << "no library in " << titles;
    const fs::path dir = scratch("recompiled_" + kind);
    const Ran run = run_program({"--headless", "600", "--recompiled", library.string(),
                                 (titles / ("module." + kind)).string(), "--data", dir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
    EXPECT_EQ(run.out.find("fatal errors"), std::string::npos) << run.out;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_NE(log.find("running recompiled code from " + library.string()), std::string::npos)
        << log;
    // "... | interpreted 1.23%": most of the title runs as the library's code.
    const std::string share = " | interpreted ";
    const auto at = run.out.find(share);
    ASSERT_NE(at, std::string::npos) << run.out;
    const double interpreted = std::stod(run.out.substr(at + share.size()));
    std::printf("%s: %.2f%% of the instructions interpreted\n", kind.c_str(), interpreted);
    EXPECT_LT(interpreted, 50.0) << run.out;
  }
}

// A title that computes for several frames goes past each frame's allowance of native
// instructions at full speed: its compiled code goes on at 8 ticks an instruction up to the
// frame's end, so the title takes more frames than with no allowance, and the share interpreted
// stays what the compiled code leaves to the interpreter with no allowance at all.
TEST(Program, ATitlePastItsFrameAllowanceKeepsRunningCompiledCode) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const std::pair<const char*, fs::path> engines[] = {
      {"x86-64", titles / "aot" / "compute.aot"},
      {"library", titles / "recompiled" / "compute" / "00040000000F7E00.so"},
  };
  for (const auto& [engine, code] : engines) {
    SCOPED_TRACE(engine);
    ASSERT_TRUE(fs::is_regular_file(code)) << "no compiled code in " << titles;
    struct Outcome {
      std::uint64_t frames = 0;
      double interpreted = 100.0;
    };
    // With the default allowance, then with none.
    Outcome outcomes[2];
    for (int i = 0; i < 2; ++i) {
      const fs::path dir = scratch(std::string("allowance_") + engine + std::to_string(i));
      const Ran run = run_program({"--headless", "100", "--recompiled", code.string(),
                                   (titles / "compute.cxi").string(), "--data", dir.string()},
                                  {i == 0 ? "VELMOR_FAST_FRAME=2000000" : "VELMOR_FAST_FRAME=0"});
      EXPECT_EQ(run.exit_code, 0) << run.err;
      const std::string exited = "Exited after ";
      ASSERT_TRUE(run.out.starts_with(exited)) << run.out;
      outcomes[i].frames = std::stoull(run.out.substr(exited.size()));
      const auto interpreted = interpreted_share(run.out);
      ASSERT_TRUE(interpreted) << run.out;
      outcomes[i].interpreted = *interpreted;
      std::printf("%s, %s: %llu frames, %.2f%% interpreted\n", engine,
                  i == 0 ? "default allowance" : "no allowance",
                  static_cast<unsigned long long>(outcomes[i].frames), *interpreted);
    }
    // Past the allowance a frame runs about half the instructions: twice the frames.
    EXPECT_GE(outcomes[1].frames, 2u);
    EXPECT_GE(outcomes[0].frames, outcomes[1].frames + 2);
    // A run that charged nothing whenever the allowance's rest fell short of the next block
    // interpreted a few percent more.
    EXPECT_LT(outcomes[0].interpreted, outcomes[1].interpreted + 0.1);
    EXPECT_LT(outcomes[0].interpreted, 5.0);
  }
}

// The library castforge built of the module title, installed for it under the data home with
// its digest: bound at boot with no --recompiled; with a digest that does not match, refused
// and the title runs on in the interpreter.
TEST(Program, TheLibraryInstalledForTheTitleIsBoundAndOneWithAWrongDigestRefused) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path built = titles / "recompiled" / "cci" / "00040000000F7E00.so";
  ASSERT_TRUE(fs::is_regular_file(built)) << "no library in " << titles;
  const std::string bytes = read_file(built);
  const std::string digest = base::to_hex(base::Sha256::of(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  struct Case {
    const char* name;
    std::string digest;
    std::string line;  // what the log says of the library
    bool compiled;
  };
  const Case cases[] = {
      {"matching", digest + "\n", "running recompiled code from ", true},
      {"wrong", std::string(64, 'a') + "\n", "could not load ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch(std::string("installed_") + c.name);
    const fs::path folder = dir / "home" / "castforge";
    fs::create_directories(folder);
    fs::permissions(dir / "home", fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path installed = folder / "00040000000F7E00.so";
    fs::copy_file(built, installed);
    std::ofstream(folder / "00040000000F7E00.so.sha256") << c.digest;
    const Ran run =
        run_program({"--headless", "600", (titles / "module.cci").string(), "--data", dir.string()},
                    {"XDG_DATA_HOME=" + (dir / "home").string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
    EXPECT_EQ(run.out.find("fatal errors"), std::string::npos) << run.out;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_NE(log.find(c.line + installed.string()), std::string::npos) << log;
    if (!c.compiled) {
      EXPECT_NE(log.find("could not load " + installed.string() +
                         ", the library does not match its SHA-256 file, interpreting everything"),
                std::string::npos)
          << log;
    }
    // The report gives the interpreted share only where native code is bound.
    const std::string share = " | interpreted ";
    const auto at = run.out.find(share);
    if (!c.compiled) {
      EXPECT_EQ(at, std::string::npos) << run.out;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_LT(std::stod(run.out.substr(at + share.size())), 50.0) << run.out;
  }
}

// One request of 64 MiB from unmapped memory once logged a line per page.
TEST(Program, AGuestSizedFileWriteLeavesAHandfulOfLogLines) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("fs_write_title");
  // The count is of the file service's lines: a renderer's own stay out.
  const Ran run = run_program({"--headless", "600", (titles / "fs_write.cxi").string(), "--data",
                               dir.string(), "--rasterizer", "software"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Exited after ")) << run.out;
  const std::string log = read_file(dir / "velmor.log");
  // "fs write checks: N of N passed"
  const auto at = log.find("fs write checks: ");
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream line(log.substr(at + 17));
  std::string passed;
  std::string of;
  std::string all;
  line >> passed >> of >> all;
  EXPECT_EQ(passed, all) << log;
  const auto lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_LT(lines, 20) << log;
}

// Mods installed in the data folder's library take part in a headless boot by the order of
// mods.json: the first enabled mod's exheader is the game's, and every active folder, the mods
// root last, is laid over the game's RomFS.
TEST(Program, InstalledModsTakePartInTheBootByTheManifestsOrder) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path title = titles / "artwork.cxi";
  ASSERT_TRUE(fs::is_regular_file(title)) << "no fixture titles in " << titles;
  // The title's own extended header, which follows the 0x200-byte NCCH header.
  const std::string exheader = read_file(title).substr(0x200, 0x400);
  const struct {
    const char* name;
    const char* folder;
    bool first_enabled;
    const char* winner;
    const char* layered;
  } cases[] = {
      {"both enabled", "00040000000F7E00", true, "first", "mods (3 dirs): 1 files replaced"},
      {"the first disabled", "00040000000F7E00", false, "second",
       "mods (2 dirs): 1 files replaced"},
      {"the lower-case folder alone", "00040000000f7e00", true, "first",
       "mods (3 dirs): 1 files replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("installed_mods");
    const fs::path root = dir / "mods" / c.folder;
    for (const char* id : {"first", "second"}) {
      fs::create_directories(root / "library" / id / "romfs" / "us" / "info");
      std::ofstream(root / "library" / id / "exheader.bin", std::ios::binary) << exheader;
      std::ofstream(root / "library" / id / "romfs" / "us" / "info" / "common.zrc") << id;
    }
    std::ofstream(root / "mods.json")
        << R"({"version": 1, "mods": [{"id": "first", "name": "First", "enabled": )"
        << (c.first_enabled ? "true" : "false") << R"(}, {"id": "second", "name": "Second"}]})";
    const Ran run = run_program({"--headless", "5", title.string(), "--data", dir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_NE(log.find("mods: the game's exheader is " +
                       (root / "library" / c.winner / "exheader.bin").string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.layered), std::string::npos) << log;
  }
}

// A title that waits for the interrupts of GX-queue work the GSP refuses (fills past VRAM's end,
// a DMA from unmapped memory) gets them and ends; each kind of refusal is logged once.
TEST(Program, ATitleWaitingForRefusedGxWorkRunsOnToItsExit) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "gx_refused.cxi"))
      << "no fixture titles in " << titles << ": run velmor-fixture-titles first";
  const fs::path dir = scratch("gx_refused_title");
  const Ran run = run_program(
      {"--headless", "120", (titles / "gx_refused.cxi").string(), "--data", dir.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Exited after ")) << run.out;
  EXPECT_EQ(run.out.find("fatal errors"), std::string::npos) << run.out;
  const std::string log = read_file(dir / "velmor.log");
  // "gx refused checks: N of N passed"
  const auto at = log.find("gx refused checks: ");
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream line(log.substr(at + 19));
  std::string passed;
  std::string of;
  std::string all;
  line >> passed >> of >> all;
  EXPECT_EQ(passed, all) << log;
  const auto count = [&log](const std::string& text) {
    std::size_t n = 0;
    for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("gsp: memory fill 0x1F5FF000 -> 0x1F601000 of 0x2000 bytes refused, not in "
                  "mapped memory"),
            1u)
      << log;
  EXPECT_EQ(count("gsp: DMA 0x00001000 -> 0x1F000000 of 0x100 bytes refused, not in mapped memory"),
            1u)
      << log;
  EXPECT_EQ(count(" refused, not in mapped memory"), 2u) << log;
}

// The warm-up runs beside a headless run of a title that never ends by itself.
TEST(Program, AHeadlessRunBringsTheProgramsCodeIntoMemory) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("warm");
  const Ran run = finish(start_program(
      {"--headless", "60", (titles / "busy.cxi").string(), "--data", dir.string()}, {}, {}, true));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Completed after 60 frames in ")) << run.out;
  const std::string log = read_file(dir / "velmor.log");
  const std::string head = " INFO  velmor::warm] brought ";
  const auto at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream line(log.substr(at + head.size()));
  std::uint64_t code = 0;
  std::string rest;
  line >> code;
  std::getline(line, rest);
  EXPECT_GT(code, 0U) << log;
  EXPECT_TRUE(rest.starts_with(" MiB of code and 0 MiB of the ROM into memory in ")) << log;
}

TEST(Program, WithoutADisplayItSaysWhatIsMissingAndEndsWell) {
  const Ran ran = run_program({});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find(" velmor: no sound, Audio target 'none' not available\n"),
            std::string::npos)
      << ran.err;
  EXPECT_TRUE(ran.err.ends_with("velmor: could not start the window system, x11 not available\n"))
      << ran.err;
}

TEST(Program, LogFileRotatesAcrossThreeRuns) {
  const fs::path data = scratch("rotation") / "data";
  const fs::path log = data / "velmor.log";
  const fs::path previous = data / "velmor.previous.log";

  ASSERT_EQ(run_program({"--data", data.string()}).exit_code, 0);
  EXPECT_TRUE(is_lone_warning(read_file(log))) << read_file(log);
  EXPECT_FALSE(fs::exists(previous));
  std::ofstream(log, std::ios::app) << "end of run 1\n";

  ASSERT_EQ(run_program({"--data", data.string()}).exit_code, 0);
  EXPECT_TRUE(read_file(previous).ends_with("end of run 1\n"));
  EXPECT_TRUE(is_lone_warning(read_file(log))) << read_file(log);
  std::ofstream(log, std::ios::app) << "end of run 2\n";

  ASSERT_EQ(run_program({"--data", data.string()}).exit_code, 0);
  EXPECT_TRUE(read_file(previous).ends_with("end of run 2\n")) << read_file(previous);
  EXPECT_EQ(read_file(previous).find("end of run 1"), std::string::npos);
  EXPECT_TRUE(is_lone_warning(read_file(log))) << read_file(log);
}

TEST(Program, LogFilterDecidesWhatReachesTheFile) {
  struct Case {
    std::string filter;
    bool warning_kept;
  };
  const Case cases[] = {
      {"VELMOR_LOG=warn", true},
      {"VELMOR_LOG=error", false},
      {"VELMOR_LOG=error,velmor=warn", true},
      {"VELMOR_LOG=velmor_core::services::fs=debug", false},
      {"VELMOR_LOG=info/no sound", true},
      {"VELMOR_LOG=info/hitch", false},
  };
  for (const auto& c : cases) {
    const fs::path data = scratch("filter") / "data";
    const Ran ran = run_program({"--data", data.string()}, {c.filter});
    ASSERT_EQ(ran.exit_code, 0) << c.filter;
    const bool kept = read_file(data / "velmor.log").find("no sound") != std::string::npos;
    EXPECT_EQ(kept, c.warning_kept) << c.filter;
    EXPECT_EQ(ran.err.find("no sound") != std::string::npos, c.warning_kept) << c.filter;
  }
}

// Waits until the run's standard error holds the text, or the run ends; a generous bound keeps
// a run that never shows it from hanging the tests.
bool wait_for_message(const Started& started, const std::string& text) {
  for (int i = 0; i < 1200; ++i) {
    if (read_file(started.dir / "err").find(text) != std::string::npos) return true;
    int status = 0;
    if (waitpid(started.pid, &status, WNOHANG) == started.pid) {
      // Ended already: keep its status for finish().
      ADD_FAILURE() << "the run ended early: " << read_file(started.dir / "err");
      return false;
    }
    ::usleep(50'000);
  }
  return false;
}

// Standard output of a helper program.
std::string output_of(std::vector<std::string> args) {
  const fs::path out = scratch("helper_" + std::to_string(::getpid())) / "out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  std::string text;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    text = read_file(out);
  }
  posix_spawn_file_actions_destroy(&actions);
  return text;
}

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
    const Started run = start_program({"--renderer", c.renderer, "--mute", "--data", data.string()},
                                      c.env, display);
    const bool presenting =
        wait_for_message(run, " velmor: presenting with the " + c.backend + " backend\n");
    (void)::kill(run.pid, SIGTERM);  // the run may have ended on its own
    const Ran ran = finish(run);
    ASSERT_TRUE(presenting) << c.renderer << " " << c.backend << "\n" << ran.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const bool fell_back = c.renderer == "vulkan" && c.backend == "opengl";
    EXPECT_EQ(ran.err.find(fallback) != std::string::npos, fell_back) << ran.err;
  }
}

// Waits until the file holds the text; a generous bound keeps a run that never writes it from
// hanging the tests.
bool wait_for_file_text(const fs::path& path, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (read_file(path).find(text) != std::string::npos) return true;
    ::usleep(25'000);
  }
  return false;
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

// xdotool on the display.
std::string xdotool_on(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "DISPLAY=" + display, "xdotool"});
  return output_of(std::move(args));
}

// The window's place and size as the X server has them.
struct Geometry {
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;
};

Geometry geometry_of(const std::string& display, const std::string& id) {
  std::istringstream lines(xdotool_on(display, {"getwindowgeometry", "--shell", id}));
  Geometry g;
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const long value = std::strtol(line.c_str() + eq + 1, nullptr, 10);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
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

// Lays the frames file over the list title's RomFS as a mod in the data folder.
void put_frames_mod(const fs::path& data, const std::vector<std::uint8_t>& bytes,
                    std::string_view title = "00040000000F7E00") {
  const fs::path romfs = data / "mods" / title / "romfs";
  fs::create_directories(romfs);
  std::ofstream out(romfs / "frames.bin", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A command list of one triangle of the vertex colour into the top buffer for each texture
// kind (width, height, format of unit 0), the vertices read from DRAW_VERTICES.
// `position` holds the instructions that write o0 (operand descriptors 0 all of xyzw, 1-4 only
// x, y, z or w).
std::vector<std::uint32_t> top_draws(const std::vector<std::array<std::uint32_t, 3>>& kinds,
                                     const std::vector<std::uint32_t>& position = {0x4C000000u}) {
  constexpr std::uint32_t TO_PHYSICAL = 0x18000000 - 0x1F000000;
  velmor::testing::CommandListWriter list;
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, 0xBF0000);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  list.put(0xC0, 0).put(0xC1, 0).put(0xC2, 0).put(0x8F, 0);
  // mov o0, v0; then from entry point 1 the position, mov o1, v1; end.
  list.put(0x2CB, 0).put(0x2CC, 0x4C000000u);
  for (const std::uint32_t w : position) list.put(0x2CC, w);
  list.put(0x2CC, 0x4C201000u).put(0x2CC, 0x88000000u);
  list.put(0x2D5, 0);
  for (const std::uint32_t mask : {0xFu, 8u, 4u, 2u, 1u}) list.put(0x2D6, 0x0D86C360u | mask);
  list.put(0x4F, 2).put(0x50, 0x03020100).put(0x51, 0x0B0A0908).put(0x2BD, 3).put(0x24A, 1);
  list.put(0x200, (DRAW_VERTICES + TO_PHYSICAL) >> 3)
      .put(0x201, 0xF | 0xF << 4)
      .put(0x202, 1u << 28)
      .put(0x204, 0x10)
      .put(0x205, 32u << 16 | 2u << 28)
      .put(0x2BA, 1)
      .put(0x2BB, 0x10);
  for (const auto& [width, height, format] : kinds) {
    list.put(0x80, 1)
        .put(0x82, width << 16 | height)
        .put(0x85, (0x1F100000 + TO_PHYSICAL) >> 3)
        .put(0x8E, format)
        .put(0x11D, (DRAW_TOP_BUFFER + TO_PHYSICAL) >> 3)
        .put(0x117, 0)
        .put(0x11E, DRAW_WIDTH | (DRAW_TOP_HEIGHT - 1) << 12)
        .put(0x41, 0x45E000)
        .put(0x43, 0x469000)
        .put(0x68, 0)
        .put(0x203, 0)
        .put(0x228, 3)
        .put(0x22A, 0)
        .put(0x22E, 1);
  }
  return list.words;
}

// One triangle's vertices: clip position at w = 1, then the colour (1, 0, 1, 1).
std::vector<std::uint8_t> triangle_vertices() {
  std::vector<std::uint8_t> out;
  for (const auto& [x, y] :
       std::vector<std::array<float, 2>>{{-0.5F, -0.5F}, {0.5F, -0.5F}, {0.0F, 0.5F}}) {
    for (const float f : {x, y, -0.5F, 1.0F, 1.0F, 0.0F, 1.0F, 1.0F}) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, 4);
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
  }
  return out;
}

// The crucible's three textures in the top screen's draws of the first five frames: the scene
// turns on with the third draw and off on the third frame end after the last of them.
TEST(Program, TheCrucibleScenesDrawsTurnItsSceneOnAndOff) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  const fs::path data = scratch("headless_crucible") / "data";
  velmor::testing::ListFrames frames;
  frames.blobs.emplace_back(DRAW_VERTICES, triangle_vertices());
  frames
      .fill(DRAW_TOP_BUFFER, DRAW_TOP_FILL, DRAW_TOP_BUFFER + 4 * DRAW_WIDTH * DRAW_TOP_HEIGHT,
            DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_FILL,
            DRAW_BOTTOM_BUFFER + 4 * DRAW_WIDTH * DRAW_BOTTOM_HEIGHT)
      .list(top_draws({{128, 64, 12}, {64, 64, 9}, {256, 256, 10}}), 5)
      .transfer(DRAW_TOP_BUFFER, DRAW_TOP_SCREEN, DRAW_TOP_HEIGHT)
      .transfer(DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_SCREEN, DRAW_BOTTOM_HEIGHT);
  put_frames_mod(data, frames.bytes());
  const Ran ran = run_program({"--headless", "40", (titles / "list.cxi").string(), "--data",
                               data.string(), "--rasterizer", "software", "--renderer", "software"},
                              {"VELMOR_LOG=info,velmor_gpu::hud=debug"});
  const std::string on = "velmor_gpu::hud: HUD scene crucible on\n";
  const std::string off = "velmor_gpu::hud: HUD scene crucible off\n";
  ASSERT_NE(ran.err.find(on), std::string::npos) << ran.err;
  ASSERT_NE(ran.err.find(off), std::string::npos) << ran.err;
  EXPECT_LT(ran.err.find(on), ran.err.find(off));
  // Once only: the held flag stays on through the frames of its draws.
  EXPECT_EQ(ran.err.find(on, ran.err.find(on) + 1), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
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

std::optional<std::uint64_t> title_frame(const std::string& display, const std::string& id);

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
    std::string id = on ? xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                               std::to_string(run.pid), "--name", " - frame "})
                        : std::string();
    id = id.substr(0, id.find('\n'));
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

// The words of a dump of `count` words at `address` that the scan tool in `scan` answers; none
// when it does not answer within a minute or answers other addresses.
std::optional<std::vector<std::uint32_t>> scan_words(const fs::path& scan, std::uint32_t address,
                                                     std::uint32_t count) {
  fs::remove(scan / "scan.out");
  fs::remove(scan / "dump.out");
  // Written whole under another name, so the tool never reads half a command.
  std::ofstream(scan / "scan.cmd.part") << fmt::format("dump {:08X} {}", address, count);
  fs::rename(scan / "scan.cmd.part", scan / "scan.cmd");
  bool answered = false;
  for (int i = 0; i < 1200 && !answered; ++i) {
    answered = fs::exists(scan / "scan.out");
    if (!answered) ::usleep(50'000);
  }
  if (!answered) return std::nullopt;
  std::vector<std::uint32_t> words;
  std::istringstream lines(read_file(scan / "dump.out"));
  std::string line;
  while (std::getline(lines, line) && line.size() >= 17) {
    if (std::stoul(line.substr(0, 8), nullptr, 16) != address + 4 * words.size()) break;
    words.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16)));
  }
  if (words.size() != count) return std::nullopt;
  return words;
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

// The list title headless, its game mode not written: the unstretch mode's sheet on the top
// buffer, 20 draws of the layer's Etc1 sheet and three elements textured from three new 8 x 8
// Rgba8 pictures in the bottom screen. The unstretch pass queues the three, and the frame end's
// replay, past its count of 16, asks for all three to be decoded ahead in one request before it
// warms any up; the list held from then on, nothing else is asked, and the run ends at its
// frame count without waiting for the decoding.
TEST(Program, TheReplayAsksForItsThreeNewTexturesToBeDecodedAheadOnce) {
  using velmor::testing::CornerElement;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
  // VRAM offsets.
  constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
  constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
  constexpr std::uint32_t SHEET_TEXTURE = 0x100000;  // 512 x 512 La4, left zero
  constexpr std::uint32_t LAYER_TEXTURE = 0x140000;  // 128 x 256 Etc1, left zero
  constexpr std::uint32_t TEXTURES = 0x150000;       // three 8 x 8 Rgba8, 0x100 apart
  constexpr std::uint32_t VERTICES = 0x152000;       // 0x1000 apart
  constexpr std::uint32_t TOP_SCREEN = 0x200000;
  const fs::path data = scratch("headless_decode_ahead") / "data";
  constexpr CornerElement::Draw SHEET{512u << 16 | 512, 9, 10, 10, 10, 10, 1};
  constexpr CornerElement::Draw LAYER{128u << 16 | 256, 12, 20, 20, 200, 200, 1};
  velmor::testing::ListFrames frames;
  const std::uint32_t top = GUEST_VRAM + TOP_BUFFER;
  const std::uint32_t bottom = GUEST_VRAM + BOTTOM_BUFFER;
  frames.fill(top, 0x204060FF, top + 240 * 400 * 4, bottom, 0x336699FF, bottom + 240 * 320 * 4);
  frames.blobs.emplace_back(GUEST_VRAM + VERTICES, CornerElement::vertices(SHEET));
  frames.list(CornerElement::command_list(
      SHEET,
      {PHYSICAL_VRAM + TOP_BUFFER, PHYSICAL_VRAM + SHEET_TEXTURE, PHYSICAL_VRAM + VERTICES, 400}));
  frames.blobs.emplace_back(GUEST_VRAM + VERTICES + 0x1000, CornerElement::vertices(LAYER));
  std::vector<std::uint32_t> layers = CornerElement::command_list(
      LAYER, {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + LAYER_TEXTURE,
              PHYSICAL_VRAM + VERTICES + 0x1000});
  velmor::testing::CommandListWriter again;
  for (int k = 1; k < 20; ++k) again.put(0x22E, 1);
  layers.insert(layers.end(), again.words.begin(), again.words.end());
  frames.list(layers);
  // Below row 100, apart from each other.
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t texture = TEXTURES + 0x100 * k;
    const std::uint32_t vertices = VERTICES + 0x1000 * (k + 2);
    const float column = 40 + 30 * static_cast<float>(k);
    const CornerElement::Draw element{8u << 16 | 8, 0, 110, column, 130, column + 20, 1};
    frames.blobs.emplace_back(
        GUEST_VRAM + texture,
        std::vector<std::uint8_t>(8 * 8 * 4, static_cast<std::uint8_t>(k + 1)));
    frames.blobs.emplace_back(GUEST_VRAM + vertices, CornerElement::vertices(element));
    frames.list(CornerElement::command_list(
        element,
        {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + texture, PHYSICAL_VRAM + vertices}));
  }
  frames.transfer(top, GUEST_VRAM + TOP_SCREEN, 400).swap(0, GUEST_VRAM + TOP_SCREEN, 0);
  put_frames_mod(data, frames.bytes());
  const Ran ran = run_program({"--headless", "30", (titles / "list.cxi").string(), "--data",
                               data.string(), "--rasterizer", "software", "--renderer", "software"},
                              {"VELMOR_LOG=info,velmor_gpu::hud=debug"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Completed after 30 frames in ")) << ran.out;
  const std::string asked = "velmor_gpu::hud: HUD decode ahead 3 textures\n";
  const std::size_t at = ran.err.find(asked);
  ASSERT_NE(at, std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("HUD decode ahead", at + asked.size()), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "^Velmor"});
  id = id.substr(0, id.find('\n'));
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing|Velmor"});
  id = id.substr(0, id.find('\n'));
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

std::optional<velmor::testing::WindowPicture> settled_picture(const std::string& display,
                                                              std::uintptr_t window);

// A dialog window as a headless frame of the window's size draws it with the program's fonts:
// its rectangle, its title bar and the items the kit logged, in points (one pixel each under
// Xvfb), with the texts' widths the checks need.
struct DialogLayout {
  std::array<float, 4> title_bar{};
  std::vector<velmor::menus::kit::LoggedItem> items;
  std::uint32_t title_colour = 0;  // the focused title bar's, R in the lowest byte
  std::vector<float> text_widths;
  [[nodiscard]] std::array<float, 4> item(std::string_view label) const {
    for (const auto& i : items) {
      if (i.label == label) return i.rect;
    }
    ADD_FAILURE() << "no item " << label;
    return {};
  }
};

DialogLayout dialog_layout(int width, int height, const char* name,
                           const std::function<void()>& body,
                           const std::vector<std::string>& texts) {
  velmor::testing::UiHarness ui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  // An automatically sized window takes its size in its first frames.
  for (int i = 0; i < 3; ++i) {
    ui.now += 0.02;
    ui.frame(body);
  }
  DialogLayout layout;
  ImGui::SetCurrentContext(ui.context());
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  EXPECT_TRUE(window != nullptr && window->Active) << name;
  if (window == nullptr) return layout;
  const ImRect bar = window->TitleBarRect();
  layout.title_bar = {bar.Min.x, bar.Min.y, bar.Max.x, bar.Max.y};
  layout.items = ui.items();
  layout.title_colour = ImGui::GetColorU32(ImGuiCol_TitleBgActive);
  for (const std::string& text : texts)
    layout.text_widths.push_back(ImGui::CalcTextSize(text.c_str()).x);
  return layout;
}

// The share of the rectangle's pixels (2 pixels in from its edges) within 3 of the colour.
double share_of(const velmor::testing::WindowPicture& p, const std::array<float, 4>& rect,
                std::uint32_t colour) {
  int in = 0;
  int all = 0;
  for (int y = static_cast<int>(rect[1]) + 2; y < static_cast<int>(rect[3]) - 2; ++y) {
    for (int x = static_cast<int>(rect[0]) + 2; x < static_cast<int>(rect[2]) - 2; ++x) {
      if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
      const std::uint32_t px = p.pixels[static_cast<std::size_t>(y * p.width + x)];
      bool near = true;
      for (int c = 0; c < 3; ++c) {
        near = near && std::abs(static_cast<int>((px >> (8 * c)) & 0xFF) -
                                static_cast<int>((colour >> (8 * c)) & 0xFF)) <= 3;
      }
      in += near ? 1 : 0;
      ++all;
    }
  }
  return all == 0 ? 0.0 : static_cast<double>(in) / all;
}

// The width of the rectangle's text ink: from the first to the last column holding a pixel of
// the kind, white (the text) or mid grey (the field's hint).
enum class Ink : std::uint8_t { white, grey };
int ink_width(const velmor::testing::WindowPicture& p, const std::array<float, 4>& rect, Ink ink) {
  int first = INT32_MAX;
  int last = -1;
  for (int y = static_cast<int>(rect[1]); y < static_cast<int>(rect[3]); ++y) {
    for (int x = static_cast<int>(rect[0]); x < static_cast<int>(rect[2]); ++x) {
      if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
      const std::uint32_t px = p.pixels[static_cast<std::size_t>(y * p.width + x)];
      const int r = static_cast<int>(px & 0xFF);
      const int g = static_cast<int>((px >> 8) & 0xFF);
      const int b = static_cast<int>((px >> 16) & 0xFF);
      const bool counts = ink == Ink::white ? std::min({r, g, b}) >= 200
                                            : std::max({r, g, b}) - std::min({r, g, b}) <= 8 &&
                                                  r >= 100 && r <= 150;
      if (!counts) continue;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  }
  return last < 0 ? 0 : last - first + 1;
}

// A read-back of the window once it shows what `wanted` looks for; the last one read otherwise.
std::optional<velmor::testing::WindowPicture> picture_once(
    const std::string& display, std::uintptr_t window,
    const std::function<bool(const velmor::testing::WindowPicture&)>& wanted) {
  std::optional<velmor::testing::WindowPicture> seen;
  for (int i = 0; i < 100; ++i) {
    seen = settled_picture(display, window);
    if (seen && wanted(*seen)) break;
    ::usleep(50'000);
  }
  return seen;
}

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

// The window's picture once two reads in a row agree (a present may still be on its way).
std::optional<velmor::testing::WindowPicture> settled_picture(const std::string& display,
                                                              std::uintptr_t window) {
  std::optional<velmor::testing::WindowPicture> last;
  for (int i = 0; i < 100; ++i) {
    auto now = velmor::testing::window_pixels_on(display, window);
    if (now && last && now->pixels == last->pixels) return now;
    last = std::move(now);
    ::usleep(50'000);
  }
  return std::nullopt;
}

constexpr std::uint32_t CREAM = 0xFFDDEBF3;  // 0xAABBGGRR of #F3EBDD

// The bounding box (min x, min y, max x, max y) of the picture's pixels of one colour, leaving
// out those that already had it in `under` (the pattern beneath the menus).
// Rows with fewer than `per_row` such pixels are left out too (a button's face is wide, the
// title's heart of the same red is not).
std::optional<std::array<int, 4>> box_of(const velmor::testing::WindowPicture& p,
                                         std::uint32_t colour,
                                         const velmor::testing::WindowPicture* under = nullptr,
                                         int per_row = 1) {
  std::optional<std::array<int, 4>> box;
  const auto counts = [&](int y, int x) {
    const auto i = static_cast<std::size_t>(y * p.width + x);
    return p.pixels[i] == colour &&
           !(under != nullptr && i < under->pixels.size() && under->pixels[i] == colour);
  };
  for (int y = 0; y < p.height; ++y) {
    int in_row = 0;
    for (int x = 0; x < p.width; ++x) in_row += counts(y, x) ? 1 : 0;
    if (in_row < per_row) continue;
    for (int x = 0; x < p.width; ++x) {
      if (!counts(y, x)) continue;
      if (!box) box = std::array<int, 4>{x, y, x, y};
      (*box)[0] = std::min((*box)[0], x);
      (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x);
      (*box)[3] = std::max((*box)[3], y);
    }
  }
  return box;
}

// The window's settled picture once it shows pixels of `colour` (not already in `under`),
// looked for over about five seconds; nothing when it never does.
std::optional<velmor::testing::WindowPicture> picture_showing(
    const std::string& display, std::uintptr_t window, std::uint32_t colour,
    const velmor::testing::WindowPicture* under = nullptr) {
  for (int i = 0; i < 100; ++i) {
    auto seen = settled_picture(display, window);
    if (seen && box_of(*seen, colour, under)) return seen;
    ::usleep(50'000);
  }
  return std::nullopt;
}

// The part of the window's picture inside the box (min x, min y, max x, max y).
velmor::testing::Picture crop(const velmor::testing::WindowPicture& p,
                              const std::array<int, 4>& box) {
  velmor::testing::Picture part(box[2] - box[0] + 1, box[3] - box[1] + 1);
  for (int y = 0; y < part.height; ++y) {
    for (int x = 0; x < part.width; ++x) {
      part.at(x, y) = p.pixels[static_cast<std::size_t>((box[1] + y) * p.width + box[0] + x)];
    }
  }
  return part;
}

// A picture kept in the tests' data folder; none (0 x 0) when it cannot be read, so that the
// comparison fails and writes the picture it got.
velmor::testing::Picture stored_picture(const std::string& name) {
  const auto png =
      velmor::gpu::pack::read_png_picture(fs::path(VELMOR_MAIN_TESTDATA) / (name + ".png"), false);
  if (!png) return velmor::testing::Picture(0, 0);
  velmor::testing::Picture picture(static_cast<int>(png->width), static_cast<int>(png->height));
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const std::uint8_t* px = png->pixels.data() + 4 * i;
    picture.pixels[i] = px[0] | (std::uint32_t{px[1]} << 8) | (std::uint32_t{px[2]} << 16) |
                        (std::uint32_t{px[3]} << 24);
  }
  return picture;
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

// The console pause panel as the menus draw it, against its stored picture: both presenters
// draw it alike, but for the text's edges.
::testing::AssertionResult panel_as_stored(const velmor::testing::WindowPicture& p,
                                           const std::array<int, 4>& box, const std::string& name) {
  return velmor::testing::pictures_within(crop(p, box), stored_picture(name), 40, name, 0.02);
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
    std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                          std::to_string(run.pid), "--name", "Cinderwing"});
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    const auto window = static_cast<std::uintptr_t>(std::stoull(id));
    (void)xdotool_on(display, {"windowfocus", "--sync", id});
    // The pointer in a corner, over no button.
    (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});

    // The first presents may come before the pattern's: wait for its colours at the centre.
    std::optional<velmor::testing::WindowPicture> pattern;
    for (int i = 0; i < 100; ++i) {
      pattern = settled_picture(display, window);
      if (pattern && pattern->pixels[static_cast<std::size_t>(pattern->height / 2 * pattern->width +
                                                              pattern->width / 2)] != 0xFF000000)
        break;
      ::usleep(50'000);
    }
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

// The frame number of the window title's statistics line; none before the title has one.
std::optional<std::uint64_t> title_frame(const std::string& display, const std::string& id) {
  const std::string info = output_of({"xwininfo", "-display", display, "-id", id});
  const auto at = info.find(" - frame ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(info.c_str() + at + 9, nullptr, 10);
}

// The frame number once the title has shown one and `wait` has passed after it.
std::optional<std::uint64_t> frame_after(const std::string& display, const std::string& id,
                                         useconds_t wait) {
  for (int i = 0; i < 100 && !title_frame(display, id); ++i) ::usleep(50'000);
  ::usleep(wait);
  return title_frame(display, id);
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
    std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                          std::to_string(run.pid), "--name", "Cinderwing"});
    id = id.substr(0, id.find('\n'));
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
    std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                          std::to_string(run.pid), "--name", "Cinderwing"});
    id = id.substr(0, id.find('\n'));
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());
  const auto window = static_cast<std::uintptr_t>(std::stoull(id));
  (void)xdotool_on(display, {"windowfocus", "--sync", id});
  (void)xdotool_on(display, {"mousemove", "--window", id, "1", "1"});
  std::optional<velmor::testing::WindowPicture> pattern;
  for (int i = 0; i < 100; ++i) {
    pattern = settled_picture(display, window);
    if (pattern && pattern->pixels[static_cast<std::size_t>(pattern->height / 2 * pattern->width +
                                                            pattern->width / 2)] != 0xFF000000)
      break;
    ::usleep(50'000);
  }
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
    constexpr std::uint32_t RED = 0xFF2420DE;  // the primary face of "Resume"
    const auto face = box_of(*paused, RED, nullptr, 100);
    if (!face) return std::nullopt;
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
    const velmor::menus::kit::LoggedItem* settings = panel.item("Settings");
    if (resume == nullptr || settings == nullptr) {
      open_failure = "no headless panel";
      return std::nullopt;
    }
    const auto centre = [](const std::array<float, 4>& r, int axis) {
      return (r[static_cast<std::size_t>(axis)] + r[static_cast<std::size_t>(axis) + 2]) / 2;
    };
    // A click the loaded program drops is given again while the panel is still shown.
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(static_cast<int>(static_cast<float>((*face)[0] + (*face)[2]) / 2.0F +
                             centre(settings->rect, 0) - centre(resume->rect, 0)),
            static_cast<int>(static_cast<float>((*face)[1] + (*face)[3]) / 2.0F +
                             centre(settings->rect, 1) - centre(resume->rect, 1)));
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
  const auto face = box_of(*paused, 0xFF2420DE, nullptr, 100);  // the red face of "Resume"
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
  const velmor::menus::kit::LoggedItem* settings = panel.item("Settings");
  ASSERT_TRUE(resume && settings);
  const auto centre = [](const std::array<float, 4>& r, int axis) {
    return (r[static_cast<std::size_t>(axis)] + r[static_cast<std::size_t>(axis) + 2]) / 2;
  };
  click({static_cast<int>(static_cast<float>((*face)[0] + (*face)[2]) / 2.0F +
                          centre(settings->rect, 0) - centre(resume->rect, 0)),
         static_cast<int>(static_cast<float>((*face)[1] + (*face)[3]) / 2.0F +
                          centre(settings->rect, 1) - centre(resume->rect, 1))});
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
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
    std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                          std::to_string(run.pid), "--name", "Cinderwing"});
    id = id.substr(0, id.find('\n'));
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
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
  (void)xdotool_on(display, {"mousemove", "--window", id, std::to_string(quit->first),
                             std::to_string(quit->second)});
  ::usleep(200'000);
  (void)xdotool_on(display, {"mousedown", "1"});
  ::usleep(100'000);
  (void)xdotool_on(display, {"mouseup", "1"});
  int code = -1;
  const bool ended = ended_within(run, std::chrono::seconds(2), code);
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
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

// The enabled cheat of a cheat file in the data folder applies from the first frame: the
// counter title's step word as the scan dump reads it at frame 20, after the frame's cheats and
// before its guest code. The rewritten add runs in the interpreter once the compiled function
// goes stale, which the log tells once.
TEST(Program, TheCheatFilesEnabledCheatRunsEveryFrame) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const auto layout = velmor::testing::guest::counter_title_layout();
  ASSERT_NE(layout.step_add, 0u);
  const std::string on_step_word = fmt::format("2{:07X} 00000063", layout.results + 4);
  const std::string new_add = fmt::format("0{:07X} E280002A", layout.step_add);  // add #42
  const struct {
    const char* name;
    std::string line;
    bool enabled;
    bool interpreter;
    std::uint32_t step;
    bool refreshed;
  } cases[] = {
      {"a byte on the step word", on_step_word, true, false, 0x63, false},
      {"the step's add rewritten", new_add, true, false, 42, true},
      {"the add rewritten, interpreting", new_add, true, true, 42, false},
      {"the add rewritten, not enabled", new_add, false, false, 21, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("cheats");
    fs::create_directories(dir / "cheats");
    fs::create_directories(dir / "scan");
    std::ofstream(dir / "cheats" / "00040000000F7E00.txt")
        << "[step]\n"
        << (c.enabled ? "*viviz_enabled\n" : "") << c.line << "\n";
    std::ofstream(dir / "scan" / "scan.cmd") << fmt::format("dump {:08X} 2\n", layout.results);
    // Where the add runs interpreted, a frame of the endless loop takes long: a few frames
    // past the dump's are enough.
    std::vector<std::string> args = {"--headless", c.step == 42 ? "30" : "120",
                                     (titles / "counter.cxi").string(), "--data", dir.string()};
    if (c.interpreter) args.emplace_back("--interpreter");
    const Ran run = finish(start_program(args, {"VELMOR_SCAN=" + (dir / "scan").string()}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string dump = read_file(dir / "scan" / "dump.out");
    EXPECT_NE(dump.find(fmt::format("{:08X} {:08X} ", layout.results + 4, c.step)),
              std::string::npos)
        << dump;
    const std::string log = read_file(dir / "velmor.log");
    const std::string line = "cheats changed the game's code, ";
    const auto first = log.find(line);
    EXPECT_EQ(first != std::string::npos, c.refreshed) << log;
    if (first != std::string::npos) {
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
      const std::string count =
          log.substr(first + line.size(), log.find(' ', first + line.size()) - first - line.size());
      EXPECT_GE(std::stoul(count), 1u) << log;
      EXPECT_NE(log.find(" functions run in the interpreter\n", first), std::string::npos) << log;
    }
  }
}

// The lists build embeds the tests' enhancements list: the fixture title's two entries for
// its build are listed at boot, with the one settings.toml turns on; the test tree's build
// carries the program's own list, which has none.
TEST(ProgramLists, TheTitlesEnhancementsAreListedAtBoot) {
  if (std::getenv("VELMOR_LISTS_BUILD_CASE") == nullptr) {
    GTEST_SKIP() << "runs as its own CTest entry, after the lists build";
  }
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const struct {
    const char* program;
    bool listed;
  } cases[] = {{VELMOR_LISTS_PROGRAM, true}, {VELMOR_PROGRAM, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path dir = scratch(c.listed ? "lists_build" : "lists_stock");
    std::ofstream(dir / "settings.toml") << "[enhancements]\n00040000000F7E00 = [\"Half speed\"]\n";
    const Ran run = finish(
        start_program({"--headless", "10", (titles / "title.cxi").string(), "--data", dir.string()},
                      {}, {}, false, false, c.program));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_EQ(
        log.find("2 enhancements for this build, rev0, on: Half speed\n") != std::string::npos,
        c.listed)
        << log;
    EXPECT_EQ(log.find("enhancements for this build") != std::string::npos, c.listed) << log;
  }
}

// The lists build carries a presence application id and a release repository: with the
// presence setting on, the running title is shown to a client listening in the run's runtime
// folder, in the port's own texts (the title reports no screen: the menus). With the setting
// off, or in the test tree's build, which has no id, nothing connects.
TEST(ProgramLists, PresenceReachesTheClientWhileATitleRuns) {
  if (std::getenv("VELMOR_LISTS_BUILD_CASE") == nullptr) {
    GTEST_SKIP() << "runs as its own CTest entry, after the lists build";
  }
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const struct {
    const char* name;
    const char* program;
    bool setting;
    bool shown;
  } cases[] = {{"lists build, on", VELMOR_LISTS_PROGRAM, true, true},
               {"lists build, off", VELMOR_LISTS_PROGRAM, false, false},
               {"test tree, on", VELMOR_PROGRAM, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch(std::string("presence_") + (c.shown ? "shown" : "not_shown"));
    const fs::path data = dir / "data";
    const fs::path runtime = dir / "run";
    fs::create_directories(data);
    fs::create_directories(runtime);
    std::ofstream(data / "settings.toml")
        << "discord_presence = " << (c.setting ? "true" : "false") << "\n";
    const velmor::testing::FakePresenceClient client(runtime / "discord-ipc-0");
    ASSERT_TRUE(client.listening());
    const Started run =
        start_program({"--renderer", "software", "--mute", "--data", data.string(),
                       (titles / "artwork.cxi").string()},
                      {"XDG_RUNTIME_DIR=" + runtime.string()}, display, false, false, c.program);
    const bool running = wait_for_message(run, "[guest] pad ");
    // Past the first frames of a running title, a client that is never spoken to stays silent.
    const bool spoken_to = running && client.wait_for_frames(2, c.shown ? std::chrono::seconds(30)
                                                                        : std::chrono::seconds(2));
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(running) << ran.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(spoken_to, c.shown) << ran.err;
    const auto frames = client.frames();
    if (!c.shown) {
      EXPECT_EQ(client.connections(), 0);
      continue;
    }
    ASSERT_GE(frames.size(), 2U);
    EXPECT_EQ(frames[0].opcode, 0U);
    EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":")" VELMOR_LISTS_APP_ID R"("})");
    const std::string pid = std::to_string(run.pid);
    const std::string& sent = frames[1].payload;
    EXPECT_EQ(frames[1].opcode, 1U);
    EXPECT_TRUE(sent.starts_with(
        R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid +
        R"(,"activity":{"details":"In the Menus","state":"Solo Mode","timestamps":{"start":)"))
        << sent;
    EXPECT_TRUE(sent.ends_with(
        R"(,"buttons":[{"label":"View on GitHub","url":"https://github.com/)" VELMOR_LISTS_REPOSITORY
        R"(/releases"}]}},"nonce":")" +
        pid + "\"}"))
        << sent;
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

// The start-up check against the tests' release host: a newer signed release is announced about
// four seconds after start; while the launcher manages updates the host is never asked.
TEST(Program, TheStartUpCheckAsksTheReleaseHostOnceAndAnnouncesANewerRelease) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const std::string asset = R"({"name": "vigilant-recompiled-linux-x64", "size": 1000,
      "browser_download_url": "https://dl.example/vigilant-recompiled-linux-x64",
      "updated_at": "2026-05-01T10:20:30Z"}, {"name": "vigilant-recompiled-linux-x64.sig",
      "size": 64, "browser_download_url": "https://dl.example/vigilant-recompiled-linux-x64.sig",
      "updated_at": "2026-05-01T10:20:30Z"})";
  const std::string notice =
      "updater: Update available: v9.0.0 \u2014 open Settings \u2192 System to install";
  for (const bool launcher : {false, true}) {
    SCOPED_TRACE(launcher ? "PORTLIGHT=1" : "no launcher");
    const fs::path dir = scratch(launcher ? "update_check_launcher" : "update_check");
    const fs::path data = dir / "data";
    fs::create_directories(data);
    fs::create_directories(dir / "served");
    std::ofstream(data / "settings.toml") << "check_updates_on_startup = true\n";
    std::ofstream(dir / "served" / "releases")
        << R"({"tag_name": "v9.0.0", "prerelease": false, "draft": false, "assets": [)" << asset
        << "]}";
    const velmor::testing::HttpServer server(dir / "served");
    std::vector<std::string> env = {"QEL_UPDATE_API_URL=" + server.url("/releases")};
    if (launcher) env.emplace_back("PORTLIGHT=1");
    const auto started_at = std::chrono::steady_clock::now();
    const Started run = start_program({"--renderer", "software", "--mute", "--data", data.string(),
                                       (titles / "artwork.cxi").string()},
                                      env, display);
    bool announced = false;
    if (launcher) {
      // Past the check's four seconds: an updater that asked would have asked by now.
      ::sleep(8);
    } else {
      announced = wait_for_message(run, notice);
    }
    const auto waited = std::chrono::steady_clock::now() - started_at;
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const std::string requests = server.requests();
    std::size_t asked = 0;
    for (auto at = requests.find("GET /releases"); at != std::string::npos;
         at = requests.find("GET /releases", at + 1)) {
      ++asked;
    }
    EXPECT_EQ(asked, launcher ? 0U : 1U) << requests;
    EXPECT_EQ(announced, !launcher) << ran.err;
    if (!launcher) {
      EXPECT_GE(waited, std::chrono::seconds(4));
    }
    EXPECT_EQ(ran.err.find("updater:") == std::string::npos, launcher) << ran.err;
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
// the default port held by another listener shows why the room could not be opened in the
// message window, and the window's close button takes it away. "Cheats" opens the cheats
// window: a name and a code typed, "Add" writes the cheat to the title's cheat file and lists
// it ticked, and unticking its box writes it off. On an X server of its own for the keyboard
// focus and the pointer.
TEST(ProgramWindow, ThePauseMenusMultiplayerAndCheatsWindowsActThroughTheProgram) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  // Held here unless something else holds it already: either way the room cannot open on it.
  constexpr std::uint16_t ROOM_PORT = 24873;
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(ROOM_PORT);
  const bool held =
      ::bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(blocker, 1) == 0;
  ASSERT_TRUE(held || errno == EADDRINUSE) << std::strerror(errno);

  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_multiplayer_cheats") / "data";
  const Started run = start_program(
      {"--renderer", "gl", "--mute", "--data", data.string(), (titles / "artwork.cxi").string()},
      {}, display);
  ASSERT_TRUE(wait_for_message(run, "[guest] pad ")) << read_file(run.dir / "err");
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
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

  const std::string notice = fmt::format("The room could not be opened on port {}, {}", ROOM_PORT,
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

// Where the library screen puts its items in a headless frame of the window's size, over the
// program's fonts and the scan of the same folder.
std::vector<velmor::menus::kit::LoggedItem> library_items(const fs::path& games, int width,
                                                          int height) {
  velmor::testing::UiHarness ui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  velmor::app::App app(velmor::app::AppStart{}, velmor::platform::host_platform());
  app.settings.games = games;
  app.library.entries = velmor::library::scan_library(games, std::nullopt).entries;
  velmor::menus::kit::TextureStore textures;
  for (int i = 0; i < 3; ++i) {
    ui.now = 0.1 * (i + 1);
    ui.frame([&] { (void)velmor::menus::library::show_library_bar(app, textures, {}); });
  }
  return ui.items();
}

std::optional<std::array<float, 4>> first_rect(
    const std::vector<velmor::menus::kit::LoggedItem>& items, std::string_view label) {
  for (const auto& item : items) {
    if (item.label == label) return item.rect;
  }
  return std::nullopt;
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "^Velmor"});
  id = id.substr(0, id.find('\n'));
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "^Velmor"});
  id = id.substr(0, id.find('\n'));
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "^Velmor"});
  id = id.substr(0, id.find('\n'));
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
  std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                        std::to_string(run.pid), "--name", "Cinderwing"});
  id = id.substr(0, id.find('\n'));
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
  // A click left unanswered is given again while the page still shows.
  fs::path imported;
  for (int attempt = 0; attempt < 3 && imported.empty(); ++attempt) {
    click((*import)[0], (*import)[1]);
    for (int i = 0; i < 200 && imported.empty(); ++i) {
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(data, error)) {
        if (entry.path().filename() == "00.SAV") imported = entry.path();
      }
      if (imported.empty()) ::usleep(50'000);
    }
    const auto seen = settled_picture(display, window);
    if (imported.empty() && !(seen && box_of(*seen, CREAM))) break;
  }
  ASSERT_FALSE(imported.empty()) << read_file(run.dir / "err");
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
  EXPECT_TRUE(closed);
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
    std::string id = xdotool_on(display, {"search", "--sync", "--all", "--pid",
                                          std::to_string(run.pid), "--name", "Cinderwing"});
    id = id.substr(0, id.find('\n'));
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
