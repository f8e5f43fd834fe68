// The velmor program run as a child: exit codes and messages of command lines, the usage
// text, the log file and its rotation across runs, and its window in the shared Xvfb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/display/test_display.hpp"
#include "testing/display/window_pixels.hpp"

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

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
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
Started start_program(const std::vector<std::string>& args,
                      const std::vector<std::string>& log_env = {}, const std::string& display = {},
                      bool warm = false, bool refuse_exec_gain = false) {
  // Tests of this file run as parallel processes: each run has its own output files.
  static int runs = 0;
  const fs::path dir = scratch("io_" + std::to_string(::getpid()) + "_" + std::to_string(++runs));
  // The Standard data folder lies in the scratch folder, never in the real home. An audio driver
  // that does not exist makes the sound output fail with one text on every machine.
  std::vector<std::string> env = {"VELMOR_LOG_STYLE=never",
                                  "XDG_DATA_HOME=" + (dir / "xdg").string(), "SDL_VIDEODRIVER=x11",
                                  "SDL_AUDIODRIVER=none"};
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  if (!warm) env.emplace_back("VELMOR_NO_WARM=");
  env.insert(env.end(), log_env.begin(), log_env.end());
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VELMOR_LOG", 10) != 0 && std::strncmp(*e, "VELMOR_NO_WARM=", 15) != 0 &&
        std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 &&
        std::strncmp(*e, "PORTLIGHT_DATA=", 15) != 0 && !is_device_variable(*e)) {
      env.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {VELMOR_PROGRAM};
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
      ::execve(VELMOR_PROGRAM, argv.data(), envp.data());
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
  if (posix_spawn(&started.pid, VELMOR_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) {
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
      {{"a.3ds", "--save-icon", "x.ico"},
       1,
       "",
       "velmor: this build cannot write a game's icon yet\n"},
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
  EXPECT_TRUE(
      encrypted.err.ends_with("\nCinderwing: Vigilant Rurodiriro: Could Not Open ROM\n"
                              "  Failed to read 'encrypted.cxi': this NCCH is encrypted "
                              "(crypto method 0x01); Velmor needs a decrypted dump\n"
                              "  Verify the file is a valid decrypted .cia, .3ds, or .cci "
                              "dump.\n"))
      << encrypted.err;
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

// One request of 64 MiB from unmapped memory once logged a line per page.
TEST(Program, AGuestSizedFileWriteLeavesAHandfulOfLogLines) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("fs_write_title");
  const Ran run = run_program(
      {"--headless", "600", (titles / "fs_write.cxi").string(), "--data", dir.string()});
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
  const std::string display = velmor::testing::test_display();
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
  const std::string display = velmor::testing::test_display();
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
  std::string id = xdotool({"search", "--sync", "--name", "Cinderwing: Vigilant Rurodiriro"});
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

// The pad title in a real window: the keys and the mouse as a user sends them reach it through
// the HID block as the bound buttons, the walked circle pad and a touch, and Start with Select
// end it. The window is made 640 x 480 with the bottom screen alone, so the bottom screen fills
// it at twice its size. On an X server of its own for the keyboard focus. The title is not the
// port's own, whose pointer aims.
TEST(ProgramWindow, KeysAndAClickReachTheTitleUntilItExits) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "pad.cxi")) << "no fixture titles in " << titles;
  const velmor::testing::OwnDisplay own("1280x720x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_pad") / "data";
  const Started run = start_program(
      {"--renderer", "software", "--mute", "--data", data.string(), (titles / "pad.cxi").string()},
      {}, display);
  const std::string idle = "pad 0x00000000 0x00000000 touch 0x00000000 ";
  ASSERT_TRUE(wait_for_message(run, "[guest] " + idle)) << read_file(run.dir / "err");
  std::string id = xdotool_on(display, {"search", "--sync", "--name", "Cinderwing"});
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

// A title that faults at once ends its session on the fault; the window run goes on.
TEST(ProgramWindow, AFaultingTitleEndsItsSessionWithTheFault) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "fault.cxi")) << "no fixture titles in " << titles;
  const std::string display = velmor::testing::test_display();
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
  const std::string display = velmor::testing::test_display();
  ASSERT_FALSE(display.empty());
  const fs::path data = scratch("window_test_pattern") / "data";
  const Started run =
      start_program({"--test-pattern", "--renderer", "software", "--data", data.string()},
                    {"VELMOR_STOP_FRAME=+120"}, display);
  // The title is set twice a second once the session exists.
  const std::string wanted = "\"Cinderwing: Vigilant Rurodiriro - frame ";
  bool titled = false;
  for (int i = 0; i < 200 && !titled; ++i) {
    titled = output_of({"xwininfo", "-display", display, "-root", "-tree"}).find(wanted) !=
             std::string::npos;
    if (!titled) ::usleep(50'000);
  }
  (void)::kill(run.pid, SIGTERM);  // the run may have ended on its own
  const Ran ran = finish(run);
  EXPECT_TRUE(titled) << ran.err;
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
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
    std::string id = xdotool_on(display, {"search", "--sync", "--name", "Cinderwing"});
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    const auto window = static_cast<std::uintptr_t>(std::stoull(id));
    (void)xdotool_on(display, {"windowfocus", "--sync", id});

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
    std::optional<velmor::testing::WindowPicture> paused;
    for (int i = 0; i < 100 && !(paused && box_of(*paused, CREAM)); ++i) {
      ::usleep(50'000);
      paused = settled_picture(display, window);
    }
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

TEST(ProgramWindow, WithoutOpenGlTheWindowRunFailsAndSaysWhy) {
  const std::string display = velmor::testing::test_display();
  ASSERT_FALSE(display.empty());
  // Mesa finds no driver to load, so EGL cannot start, and the Vulkan loader none either.
  const std::vector<std::string> no_drivers = {"LIBGL_DRIVERS_PATH=/nonexistent",
                                               "VK_DRIVER_FILES=/nonexistent.json"};
  struct Case {
    std::string renderer;
    std::string message;
  };
  const Case cases[] = {
      {"gl", "velmor: could not start the OpenGl backend: no OpenGL configuration: "},
      {"vulkan", "velmor: could not start the Vulkan backend: no OpenGL configuration: "},
  };
  for (const auto& c : cases) {
    const fs::path data = scratch("window_no_gl_" + c.renderer) / "data";
    const Ran ran = finish(start_program(
        {"--renderer", c.renderer, "--mute", "--data", data.string()}, no_drivers, display));
    EXPECT_EQ(ran.exit_code, 1) << c.renderer;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("presenting with the"), std::string::npos) << ran.err;
  }
}

}  // namespace
}  // namespace velmor::main
