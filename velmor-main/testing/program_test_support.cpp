/*
 * Runs the program under test as a child process and gathers what it prints, logs and shows in its
 * window, so that tests can judge it from outside. A run starts in start_program, which gives it a
 * scratch folder and an environment of its own, is watched through its error output, window title
 * and window pixels, and ends in finish, which has to come last because it deletes that folder.
 * Other helpers draw dialogs and the library bar inside the test process to learn their
 * rectangles, which the pixel measures take in the same form. The scratch folders share one root
 * that lives as long as the process.
 */
#include "velmor-main/testing/program_test_support.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/display/window_pixels.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/guest/title/draw_title.h"
#include "testing/pictures/pictures.hpp"
#include "testing/ui/ui_harness.hpp"
#include "velmor-gpu/src/pack/png_read.hpp"
#include "velmor-main/testing/program_run_env.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/library/scan_library.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/src/menus/library/library_screen.hpp"
#include "velmor/src/menus/multiplayer.hpp"
#include "velmor/src/menus/settings_page/settings_page.hpp"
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

// The variables that choose the display and the audio driver: the runs set their own.
bool is_device_variable(const char* entry) {
  // Each compared prefix includes the equals sign, so a longer name such as DISPLAY_X= does not
  // match; the lengths must count that sign too, 8 for "DISPLAY=".
  return std::strncmp(entry, "DISPLAY=", 8) == 0 ||
         std::strncmp(entry, "WAYLAND_DISPLAY=", 16) == 0 ||
         std::strncmp(entry, "SDL_VIDEODRIVER=", 16) == 0 ||
         std::strncmp(entry, "SDL_AUDIODRIVER=", 16) == 0;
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
    // Packs red into the lowest byte, the order in which ink_width reads window pixels: the bytes
    // 10 20 30 FF (hex) become 0xFF302010.
    picture.pixels[i] = px[0] | (std::uint32_t{px[1]} << 8) | (std::uint32_t{px[2]} << 16) |
                        (std::uint32_t{px[3]} << 24);
  }
  return picture;
}

}  // namespace

// Gives an empty string for a file that cannot be opened as well as for an empty one, so the
// polling helpers can call it before the program has created its files.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The scratch folders of one test process: all inside one folder of its own under the temporary
// folder, made with mkdtemp, so runs of other trees beside this one never meet them, and removed
// when the process that made it ends (a forked child that exits leaves it alone).
class ScratchRoot {
 public:
  ScratchRoot() {
    std::string pattern = (fs::path(::testing::TempDir()) / "velmor_program_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the mutable string. On failure
    // path_ stays empty, make() then answers an empty path, and scratch() turns that into an
    // abort.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchRoot() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of a destructor. The
    // process id is compared with the one stored at construction, so a forked copy of this object
    // removes nothing.
    if (!path_.empty() && ::getpid() == maker_) fs::remove_all(path_, ignored);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  // A fresh folder named after `name` inside the root; a name asked for again gets another.
  fs::path make(std::string_view name) {
    if (path_.empty()) return {};
    std::string pattern = (path_ / (std::string(name) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
  }

 private:
  fs::path path_;
  pid_t maker_ = ::getpid();
};

}  // namespace

fs::path scratch(std::string_view name) {
  // Built at the first call and destroyed at normal process exit, so a test that asks for no
  // folder creates none, and folders that nobody removed earlier go together with the root.
  static ScratchRoot root;
  fs::path dir = root.make(name);
  if (dir.empty()) {
    // Relative paths in the working folder would stand in for it: stop here instead.
    std::fprintf(stderr, "no scratch folder for %.*s: %s\n", static_cast<int>(name.size()),
                 name.data(), std::strerror(errno));
    std::abort();
  }
  return dir;
}

// Puts together the environment and the arguments, then starts `program` with its two output
// streams sent to the files `out` and `err` in a fresh folder. It does not wait: the caller gets
// the process id and the folder, and hands both to finish(). A start that fails gives a negative
// pid, which finish() recognises.
Started start_program(const std::vector<std::string>& args, const std::vector<std::string>& log_env,
                      const std::string& display, bool warm, bool refuse_exec_gain,
                      const char* program) {
  // Each run has its own output files.
  const fs::path dir = scratch("io");
  // The Standard data folder lies in the scratch folder, never in the real home. An audio driver
  // that does not exist makes the sound output fail with one text on every machine. A renderer's
  // caches and the validation layer's log stay in it too.
  std::vector<std::string> env = velmor::main::testing::program_run_env(dir);
  env.insert(env.end(), {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=none"});
  // No session bus to find: without one the bus library would fork a launcher from the
  // program's threads, and such a child can hang before its exec.
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-session-bus").string());
  // A run may bring its own data home (an installed library in it, say).
  if (std::none_of(log_env.begin(), log_env.end(),
                   [](const std::string& e) { return e.starts_with("XDG_DATA_HOME="); })) {
    // The default is left out when the test brings its own value, since adding both would put the
    // same name into the environment twice.
    env.push_back("XDG_DATA_HOME=" + (dir / "xdg").string());
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  if (!warm) env.emplace_back("VELMOR_NO_WARM=");
  env.insert(env.end(), log_env.begin(), log_env.end());
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited variables that this function or the test sets itself are dropped, so that the
    // shell's values do not compete with them. "VELMOR_LOG" is compared without an equals sign on
    // purpose of range: VELMOR_LOG_STYLE and any other name with that beginning goes too.
    // ASAN_OPTIONS can be dropped because program_run_env has already copied the inherited value
    // into its own entry.
    if (std::strncmp(*e, "VELMOR_LOG", 10) != 0 && std::strncmp(*e, "VELMOR_NO_WARM=", 15) != 0 &&
        std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 &&
        std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0 &&
        std::strncmp(*e, "VK_LAYER_SETTINGS_PATH=", 23) != 0 &&
        std::strncmp(*e, "PORTLIGHT_DATA=", 15) != 0 &&
        std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "GALLIVM_PERF=", 13) != 0 &&
        !is_device_variable(*e)) {
      env.emplace_back(*e);
    }
  }
  // envp holds pointers into the strings of `env`, and argv below does the same with argv_text.
  // Neither vector of strings may grow or change once its pointers are taken, and both must live
  // until the child has started. The closing null pointer ends each list.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {program};
  // The console's own size unless the test picks one: at the default 3x the software drivers
  // the tests draw through take most of a run's time and memory.
  if (std::ranges::find(args, "--resolution") == args.end()) {
    // Goes in front of the test's own arguments. Only a separate word "--resolution" in `args`
    // counts as the test's own choice.
    argv_text.insert(argv_text.end(), {"--resolution", "1"});
  }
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
      // The child leaves with _exit so that it runs none of the test process's exit handlers. Code
      // 126 means that the rule or the output files could not be set up, and 127 that the exec
      // failed; finish() reports either as the exit code.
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
  // The file actions are carried out in the child, so the test's own output streams stay as they
  // are. After a failed spawn the pid has no defined value, so it is set to -1 for finish().
  if (posix_spawn(&started.pid, program, &actions, nullptr, argv.data(), envp.data()) != 0) {
    started.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// Waits without a time limit for the run to end, then collects its output. The files are read
// before the folder is removed, and a data folder that lies inside it goes as well, so a test must
// read what it needs from there beforehand. A run that never started gives a default Ran.
Ran finish(const Started& started) {
  Ran ran;
  if (started.pid < 0) return ran;
  int status = 0;
  waitpid(started.pid, &status, 0);
  // A run ended by a signal is reported as a shell does it, 128 plus the signal number: signal 11
  // gives 139.
  ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ran.out = read_file(started.dir / "out");
  ran.err = read_file(started.dir / "err");
  ran.validation = read_file(started.dir / "validation.log");
  fs::remove_all(started.dir);
  return ran;
}

// Looks for the text in the error output every 50 ms, 1200 times, which makes about a minute. The
// whole file is read anew each time, so a message printed before the call is found as well.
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

// Runs a helper tool found through PATH, waits for it and returns its standard output. Unlike
// start_program it passes on the test's own environment. The exit status is not reported, and a
// tool that cannot be started gives an empty string. `args` needs at least the tool's name.
std::string output_of(std::vector<std::string> args) {
  const fs::path out = scratch("helper") / "out";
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
  std::error_code ignored;
  fs::remove_all(out.parent_path(), ignored);
  return text;
}

// Polls for about ten seconds (400 times 25 ms). No process is watched, so a writer that has died
// costs the full wait.
bool wait_for_file_text(const fs::path& path, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (read_file(path).find(text) != std::string::npos) return true;
    ::usleep(25'000);
  }
  return false;
}

std::string xdotool_on(const std::string& display, std::vector<std::string> args) {
  // Going through `env` sets DISPLAY for this one command and leaves the test process's own
  // environment unchanged.
  args.insert(args.begin(), {"env", "DISPLAY=" + display, "xdotool"});
  return output_of(std::move(args));
}

std::string program_window(const std::string& display, const Started& run,
                           const std::string& name) {
  // --sync lets xdotool wait until a window matches, and --all asks for both the process id and
  // the name to match. Of several ids the first line is taken; empty output gives an empty id.
  const std::string ids = xdotool_on(
      display, {"search", "--sync", "--all", "--pid", std::to_string(run.pid), "--name", name});
  return ids.substr(0, ids.find('\n'));
}

Geometry geometry_of(const std::string& display, const std::string& id) {
  std::istringstream lines(xdotool_on(display, {"getwindowgeometry", "--shell", id}));
  Geometry g;
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // The tool prints one KEY=value pair a line. For "WIDTH=800" eq is 5, so the number is read
    // from index 6. Keys not listed below are ignored, and without any output g keeps its initial
    // values.
    const long value = std::strtol(line.c_str() + eq + 1, nullptr, 10);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

void put_frames_mod(const fs::path& data, const std::vector<std::uint8_t>& bytes,
                    std::string_view title) {
  const fs::path romfs = data / "mods" / title / "romfs";
  fs::create_directories(romfs);
  std::ofstream out(romfs / "frames.bin", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint32_t> top_draws(const std::vector<std::array<std::uint32_t, 3>>& kinds,
                                     const std::vector<std::uint32_t>& position) {
  // The subtraction is negative and wraps to 0xF9000000 as an unsigned value, so adding it wraps
  // back into the physical range: 0x1F100000 becomes 0x18100000, which shifted right by 3 is
  // stored as 0x03020000.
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
  // The words above are written once and hold for all the draws; each kind adds only its own
  // width, height and format, and the words that draw with them. The width goes into the upper
  // half of its word: 128 by 64 gives 0x00800040. Every draw names the same top buffer.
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

// Three vertices of eight floats each: a position, then the four values the shader moves to o1.
// One vertex takes 32 bytes, which matches the 32 in the 0x205 word of top_draws, so the two have
// to change together.
std::vector<std::uint8_t> triangle_vertices() {
  std::vector<std::uint8_t> out;
  for (const auto& [x, y] :
       std::vector<std::array<float, 2>>{{-0.5F, -0.5F}, {0.5F, -0.5F}, {0.0F, 0.5F}}) {
    for (const float f : {x, y, -0.5F, 1.0F, 1.0F, 0.0F, 1.0F, 1.0F}) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, 4);
      // Writes the lowest byte first whatever the machine's own order: 1.0F is 0x3F800000 and
      // becomes 00 00 80 3F.
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
  }
  return out;
}

// Asks a tool that watches the folder `scan` for `count` words from `address`, and waits about a
// minute for its answer. No answer, or fewer words than asked for, gives nothing rather than a
// partial list.
std::optional<std::vector<std::uint32_t>> scan_words(const fs::path& scan, std::uint32_t address,
                                                     std::uint32_t count) {
  // Old answers must go before the command is placed, or the wait below would end at once on the
  // previous call's scan.out.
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
    // A line holds eight hex digits of address, one separator and eight digits of value, 17
    // characters in all. The address has to follow on from the words read so far: after two words
    // from 0x1000 the next line must say 0x1008. A gap ends the reading, and the count check below
    // then rejects the result.
    if (std::stoul(line.substr(0, 8), nullptr, 16) != address + 4 * words.size()) break;
    words.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16)));
  }
  if (words.size() != count) return std::nullopt;
  return words;
}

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
  // The lookups and measures below work on ImGui's current context, so the harness's own has to be
  // made current first.
  ImGui::SetCurrentContext(ui.context());
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  // EXPECT_TRUE records a failure and carries on, so the null check after it is what prevents a
  // crash; the caller then gets an empty layout.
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

double share_of(const velmor::testing::WindowPicture& p, const std::array<float, 4>& rect,
                std::uint32_t colour) {
  int in = 0;
  int all = 0;
  // Two pixels are left out on each side to keep borders and blended edges from counting: a
  // rectangle from x 10 to 20 is read at 12 to 17. Pixels outside the picture are skipped and do
  // not lower the share; if none remain, the answer is 0.
  for (int y = static_cast<int>(rect[1]) + 2; y < static_cast<int>(rect[3]) - 2; ++y) {
    for (int x = static_cast<int>(rect[0]) + 2; x < static_cast<int>(rect[2]) - 2; ++x) {
      if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
      const std::uint32_t px = p.pixels[static_cast<std::size_t>(y * p.width + x)];
      bool near = true;
      for (int c = 0; c < 3; ++c) {
        // Each colour channel may differ by up to 3, and the top byte is not compared.
        near = near && std::abs(static_cast<int>((px >> (8 * c)) & 0xFF) -
                                static_cast<int>((colour >> (8 * c)) & 0xFF)) <= 3;
      }
      in += near ? 1 : 0;
      ++all;
    }
  }
  return all == 0 ? 0.0 : static_cast<double>(in) / all;
}

// Measures from the leftmost to the rightmost column that holds ink, gaps between letters
// included: ink at columns 12 and 40 gives 29. No ink gives 0.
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
      // White asks for at least 200 in the darkest channel. The other ink is a middle grey: its
      // channels lie within 8 of each other and red is between 100 and 150.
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

// After the last try this returns the picture it saw last even if `wanted` refused it, so a caller
// must check the result again and can show what was there instead. Each try may itself wait
// several seconds inside settled_picture.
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

std::optional<velmor::testing::WindowPicture> settled_picture(const std::string& display,
                                                              std::uintptr_t window) {
  std::optional<velmor::testing::WindowPicture> last;
  for (int i = 0; i < 100; ++i) {
    auto now = velmor::testing::window_pixels_on(display, window);
    // Two grabs in a row must be equal, which keeps out a window caught halfway through a change.
    // A failed grab empties `last`, so the comparison starts afresh; a window that keeps changing
    // gives nothing after about five seconds.
    if (now && last && now->pixels == last->pixels) return now;
    last = std::move(now);
    ::usleep(50'000);
  }
  return std::nullopt;
}

// Finds the smallest box around the pixels of exactly `colour`, with both corners inside it.
// Pixels that already had the colour at the same index in `under` do not count, which assumes that
// both pictures have the same width.
std::optional<std::array<int, 4>> box_of(const velmor::testing::WindowPicture& p,
                                         std::uint32_t colour,
                                         const velmor::testing::WindowPicture* under, int per_row) {
  std::optional<std::array<int, 4>> box;
  const auto counts = [&](int y, int x) {
    const auto i = static_cast<std::size_t>(y * p.width + x);
    return p.pixels[i] == colour &&
           !(under != nullptr && i < under->pixels.size() && under->pixels[i] == colour);
  };
  for (int y = 0; y < p.height; ++y) {
    int in_row = 0;
    for (int x = 0; x < p.width; ++x) in_row += counts(y, x) ? 1 : 0;
    // A row with too few matching pixels is skipped whole, so it cannot stretch the box: with
    // per_row 5, a stray run of 3 pixels is ignored.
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

// Unlike picture_once, gives nothing when the colour never appears, so a result always contains
// it.
std::optional<velmor::testing::WindowPicture> picture_showing(
    const std::string& display, std::uintptr_t window, std::uint32_t colour,
    const velmor::testing::WindowPicture* under) {
  for (int i = 0; i < 100; ++i) {
    auto seen = settled_picture(display, window);
    if (seen && box_of(*seen, colour, under)) return seen;
    ::usleep(50'000);
  }
  return std::nullopt;
}

velmor::testing::Picture crop(const velmor::testing::WindowPicture& p,
                              const std::array<int, 4>& box) {
  // The box's corners are inclusive, as box_of gives them, hence the plus one: 10 to 19 is 10
  // pixels wide. Nothing is clipped here, so the box must lie inside the picture.
  velmor::testing::Picture part(box[2] - box[0] + 1, box[3] - box[1] + 1);
  for (int y = 0; y < part.height; ++y) {
    for (int x = 0; x < part.width; ++x) {
      part.at(x, y) = p.pixels[static_cast<std::size_t>((box[1] + y) * p.width + box[0] + x)];
    }
  }
  return part;
}

::testing::AssertionResult panel_as_stored(const velmor::testing::WindowPicture& p,
                                           const std::array<int, 4>& box, const std::string& name) {
  return velmor::testing::pictures_within(crop(p, box), stored_picture(name), 40, name, 0.02);
}

std::optional<std::uint64_t> title_frame(const std::string& display, const std::string& id) {
  const std::string info = output_of({"xwininfo", "-display", display, "-id", id});
  const auto at = info.find(" - frame ");
  if (at == std::string::npos) return std::nullopt;
  // The marker is 9 characters long, and strtoull stops at the first character that is no digit: a
  // title ending in " - frame 120" gives 120.
  return std::strtoull(info.c_str() + at + 9, nullptr, 10);
}

// Waits until the title carries a frame number at all, then `wait` microseconds more, and reads it
// again. Frame 0 counts as present, since the test is for a value and not for a number above zero.
std::optional<std::uint64_t> frame_after(const std::string& display, const std::string& id,
                                         useconds_t wait) {
  // Up to a minute for the first frame, as for a message: a loaded machine's sanitized program
  // can take longer than a few seconds to show it.
  for (int i = 0; i < 1200 && !title_frame(display, id); ++i) ::usleep(50'000);
  ::usleep(wait);
  return title_frame(display, id);
}

std::vector<velmor::menus::kit::LoggedItem> library_items(const fs::path& games, int width,
                                                          int height) {
  velmor::testing::UiHarness ui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  // The app is filled by hand from a scan of `games`, so the bar is drawn without starting the
  // program.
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
    // The label must match exactly; when several items share it, the first in the list is taken.
    if (item.label == label) return item.rect;
  }
  return std::nullopt;
}

std::vector<std::string> log_lines_after(const std::string& log, std::string_view marker) {
  std::vector<std::string> lines;
  bool after = false;
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    // A last line without a newline ends at the end of the log; start then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    start = end + 1;
    if (!after) {
      // The line that holds the marker is not returned itself, and later lines with the marker are
      // treated like any other.
      after = line.find(marker) != std::string_view::npos;
      continue;
    }
    // "2026-12-28T01:02:03.456789Z info  target: message"
    if (line.size() > 27 && line[4] == '-' && line[10] == 'T' && line[26] == 'Z') {
      // The time stamp fills indices 0 to 26 and a space follows at 27, so the text begins at 28
      // with the level. Lines without such a stamp are left out.
      lines.emplace_back(line.substr(28));
    }
  }
  return lines;
}

// Counts lines that differ only in their numbers as the same: "frame 120 took 16" and "frame 7
// took 9" both become "frame # took #", which gives 2.
std::pair<std::size_t, std::string> most_repeated(const std::vector<std::string>& lines) {
  std::map<std::string, std::size_t> counts;
  for (const std::string& line : lines) {
    std::string shape;
    for (const char c : line) {
      if (c >= '0' && c <= '9') {
        // A run of digits adds a single mark, whatever its length; digits right after a literal #
        // add none.
        if (shape.empty() || shape.back() != '#') shape += '#';
      } else {
        shape += c;
      }
    }
    ++counts[shape];
  }
  std::pair<std::size_t, std::string> most{0, ""};
  for (const auto& [shape, n] : counts) {
    // The strict comparison settles a tie for the shape that sorts first in the map. No lines give
    // 0 and an empty string.
    if (n > most.first) most = {n, shape};
  }
  return most;
}

}  // namespace velmor::main
