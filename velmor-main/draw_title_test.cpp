// The program runs the drawing title headless; its screens are read back from outside the
// process through the memory scan tool's dumps and compared with pixels computed here, and
// its report counts the fills, draws and transfers that ran.
#include "testing/guest/title/draw_title.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmor-main/testing/program_run_env.hpp"
#include "velmor-main/testing/program_test_support.hpp"

extern char** environ;

namespace velmor::main {
namespace {

// How long one scan command may take before the test gives up on the run; the tool reads its
// command every 20th frame.
constexpr auto COMMAND_LIMIT = std::chrono::seconds(120);
// A dump covers at most this many words: 17 rows of 240 pixels.
constexpr std::uint32_t DUMP_BAND_ROWS = 17;

struct Corner {
  double x, y;
};

struct Screen {
  const char* name;
  std::uint32_t address;
  std::uint32_t height;
  std::uint32_t fill;
  std::array<Corner, 3> corners;
};

Screen top_screen() {
  constexpr double c[6] = {DRAW_TOP_CORNERS};
  return {"top",
          DRAW_TOP_SCREEN,
          DRAW_TOP_HEIGHT,
          DRAW_TOP_FILL,
          {{{c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}}}};
}

Screen bottom_screen() {
  constexpr double c[6] = {DRAW_BOTTOM_CORNERS};
  return {"bottom",
          DRAW_BOTTOM_SCREEN,
          DRAW_BOTTOM_HEIGHT,
          DRAW_BOTTOM_FILL,
          {{{c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}}}};
}

double edge(const Corner& a, const Corner& b, double px, double py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Whether the centre of the pixel at screen row `row` (rows from the top, as the transfer
// writes them) and column x lies inside the triangle; the corners keep every centre off the
// edges.
bool inside(const Screen& s, std::uint32_t x, std::uint32_t row) {
  const auto& [a, b, c] = s.corners;
  const double px = x + 0.5;
  const double py = (s.height - 1 - row) + 0.5;
  const double area = edge(a, b, c.x, c.y);
  return edge(a, b, px, py) * area > 0 && edge(b, c, px, py) * area > 0 &&
         edge(c, a, px, py) * area > 0;
}

// Whether the centre of that pixel lies within `band` pixels of a line through two corners.
bool near_an_edge(const Screen& s, std::uint32_t x, std::uint32_t row, double band) {
  const double px = x + 0.5;
  const double py = (s.height - 1 - row) + 0.5;
  for (std::size_t i = 0; i < 3; ++i) {
    const Corner& a = s.corners[i];
    const Corner& b = s.corners[(i + 1) % 3];
    if (std::abs(edge(a, b, px, py)) < band * std::hypot(b.x - a.x, b.y - a.y)) return true;
  }
  return false;
}

// What a run adds to the program's command line and environment, and its settings file.
struct RunOptions {
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value, in place of the test's own
  std::string settings;
  std::string frames = "100000000";  // --headless
};

std::string variable_name(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// The program with the drawing title, its scan folder and a way to send it scan commands. Its
// caches, its data and the validation layer's log lie in the run's folder.
class ProgramRun {
 public:
  ProgramRun(const fs::path& title, const fs::path& dir, const RunOptions& options)
      : dir_(dir), scan_(dir / "scan") {
    fs::create_directories(scan_);
    fs::create_directories(dir / "data");
    // Scale 1 unless the command line says otherwise; the port's defaults stay out.
    std::ofstream(dir / "data" / "settings.toml") << "qel_defaults_applied = true\nresolution = 1\n"
                                                  << options.settings;
    std::vector<std::string> env = velmor::main::testing::program_run_env(dir);
    env.insert(env.end(),
               {"XDG_DATA_HOME=" + (dir / "xdg").string(), "VELMOR_SCAN=" + scan_.string()});
    for (const std::string& e : options.env) {
      std::erase_if(env,
                    [&](const std::string& o) { return variable_name(o) == variable_name(e); });
      env.push_back(e);
    }
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& o) {
        return variable_name(o) == variable_name(entry);
      });
      if (!replaced && !entry.starts_with("VELMOR_")) env.push_back(entry);
    }
    std::vector<std::string> args = {VELMOR_PROGRAM, "--headless", options.frames,
                                     title.string(), "--data",     (dir / "data").string()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir / "out").string();
    const std::string err = (dir / "err").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, VELMOR_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  ~ProgramRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }

  // Sends one command and answers "dump.out" once "scan.out" says it ran; none when the
  // program ended or took too long.
  std::optional<std::string> command(const std::string& text) {
    fs::remove(scan_ / "scan.out");
    fs::remove(scan_ / "dump.out");
    // Written whole under another name, so the tool never reads half a command.
    std::ofstream(scan_ / "scan.cmd.part") << text;
    fs::rename(scan_ / "scan.cmd.part", scan_ / "scan.cmd");
    const auto deadline = std::chrono::steady_clock::now() + COMMAND_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(scan_ / "scan.out")) return read_file(scan_ / "dump.out");
      if (ended()) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // The words of a dump of `count` words at `address`.
  std::optional<std::vector<std::uint32_t>> dump(std::uint32_t address, std::uint32_t count) {
    char text[64];
    std::snprintf(text, sizeof text, "dump %08X %u", address, count);
    const auto out = command(text);
    if (!out) return std::nullopt;
    std::vector<std::uint32_t> words;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
      const auto at = static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
      if (at != address + 4 * words.size()) return std::nullopt;
      words.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16)));
    }
    if (words.size() != count) return std::nullopt;
    return words;
  }

  // Waits for the program's end; its exit code.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  [[nodiscard]] std::string out() const { return read_file(dir_ / "out"); }
  [[nodiscard]] std::string err() const { return read_file(dir_ / "err"); }
  [[nodiscard]] std::string log() const { return read_file(dir_ / "data" / "velmor.log"); }
  [[nodiscard]] std::string validation_log() const { return read_file(dir_ / "validation.log"); }

 private:
  bool ended() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  fs::path dir_;
  fs::path scan_;
  pid_t pid_ = -1;
};

// Rows [first, first + DUMP_BAND_ROWS) of a screen against the computed pixels, but for those
// within `edge_band` pixels of an edge; counts the pixels inside the triangle and outside it.
::testing::AssertionResult band_matches(ProgramRun& run, const Screen& s, std::uint32_t first,
                                        double edge_band, std::uint32_t& in, std::uint32_t& out) {
  const auto words = run.dump(s.address + 4 * DRAW_WIDTH * first, DUMP_BAND_ROWS * DRAW_WIDTH);
  if (!words) return ::testing::AssertionFailure() << "no dump of the " << s.name << " screen";
  std::uint32_t wrong = 0;
  std::string first_wrong;
  for (std::uint32_t i = 0; i < words->size(); ++i) {
    const std::uint32_t row = first + i / DRAW_WIDTH;
    const std::uint32_t x = i % DRAW_WIDTH;
    const bool is_inside = inside(s, x, row);
    ++(is_inside ? in : out);
    if (edge_band > 0 && near_an_edge(s, x, row, edge_band)) continue;
    const std::uint32_t want = is_inside ? DRAW_TRIANGLE : s.fill;
    if ((*words)[i] != want && wrong++ == 0) {
      std::ostringstream text;
      text << "(" << x << ", row " << row << "): 0x" << std::hex << (*words)[i] << ", not 0x"
           << want;
      first_wrong = text.str();
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << s.name << " screen rows " << first << ".." << first + 16 << ": " << wrong
         << " pixels differ, the first at " << first_wrong;
}

struct Finished {
  int exit_code = -1;
  std::string report;
  std::string log;
  std::string validation;
  bool layer_ran = false;  // the validation layer opened its log
};

// Runs the drawing title until its checks passed, compares both screens with the computed
// pixels (but for those within `edge_band` pixels of an edge), lets it end and keeps what it
// said.
// `title` is the drawing title or its variant, which draws `draws` times.
void run_draw_title(const std::string& name, const RunOptions& options, double edge_band,
                    Finished& finished, const std::string& title_file = "draw.cxi", int draws = 2) {
  const fs::path title = fs::path(VELMOR_FIXTURE_TITLES) / title_file;
  ASSERT_TRUE(fs::is_regular_file(title)) << "no " << title << ": run velmor-fixture-titles first";
  const fs::path dir = scratch("draw_title_" + name);
  {
    ProgramRun run(title, dir, options);
    ASSERT_TRUE(run.started());

    // The title reports once the relay queue brought everything it asked for.
    std::optional<std::uint32_t> status;
    for (int tries = 0; tries < 100; ++tries) {
      const auto word = run.dump(DRAW_STATUS, 1);
      ASSERT_TRUE(word) << run.err() << run.out();
      status = (*word)[0];
      if (*status != 0) break;
    }
    ASSERT_EQ(status, DRAW_DONE) << "failed checks of the title (see velmor.log)\n" << run.log();

    for (const Screen& s : {top_screen(), bottom_screen()}) {
      std::uint32_t in = 0;
      std::uint32_t out = 0;
      // The first rows lie wholly above the triangle; the middle ones cross it.
      EXPECT_TRUE(band_matches(run, s, 0, edge_band, in, out));
      EXPECT_TRUE(band_matches(run, s, s.height / 2 - DUMP_BAND_ROWS / 2, edge_band, in, out));
      EXPECT_GT(in, 1000U) << s.name;
      EXPECT_GT(out, 4000U) << s.name;
    }

    char go[64];
    std::snprintf(go, sizeof go, "pin %08X %08X", DRAW_GO, DRAW_GO_VALUE);
    ASSERT_TRUE(run.command(go));
    finished.exit_code = run.wait();
    finished.report = run.out();
    finished.log = run.log();
    finished.validation = run.validation_log();
    finished.layer_ran = fs::exists(dir / "validation.log");
    EXPECT_EQ(finished.exit_code, 0) << run.err();
  }
  EXPECT_TRUE(finished.report.starts_with("Exited after ")) << finished.report;
  // Two fills, one list drawing a triangle into each buffer, two display transfers.
  EXPECT_NE(
      finished.report.find(" | " + std::to_string(draws) + " draws | 2 transfers | 2 fills | "),
      std::string::npos)
      << finished.report;
  EXPECT_TRUE(
      fs::is_regular_file(dir / "cache" / "velmor" / "pipelines" / "00040000000F7E00.bin") ==
      (finished.log.find(" through Vulkan\n") != std::string::npos))
      << "the pipeline cache is left exactly when a renderer drew";
  fs::remove_all(dir);
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The line of the log that holds `part`, or empty.
std::string line_with(const std::string& log, const std::string& part) {
  const auto at = log.find(part);
  if (at == std::string::npos) return {};
  const auto start = log.rfind('\n', at);
  const auto end = log.find('\n', at);
  return log.substr(start == std::string::npos ? 0 : start + 1,
                    end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST(Program, ADrawingTitleFillsDrawsAndTransfersBothScreens) {
  Finished finished;
  run_draw_title("software", {{"--rasterizer", "software"}, {}, ""}, 0, finished);
  EXPECT_FALSE(has(finished.log, "through Vulkan")) << finished.log;
  EXPECT_FALSE(has(finished.log, "drawing in software")) << finished.log;
}

// The same pictures and counts wherever the 3D is drawn; the GPU's runs draw and transfer on
// the GPU and say so.
TEST(Program, TheRasterizerChoiceKeepsThePicturesAndTheCounts) {
  struct Case {
    std::string name;
    RunOptions options;
    std::string device;  // what follows the device's name, or the software line
    bool on_gpu;
    // Drawn larger, a pixel an edge crosses takes the colour of one of its parts, not always
    // of its centre's.
    double edge_band = 0;
  };
  const std::vector<Case> cases = {
      {"hardware", {{"--rasterizer", "hardware"}, {}, ""}, " at 1x through Vulkan", true},
      {"the setting's default", {{}, {}, ""}, " at 1x through Vulkan", true},
      {"the flag wins",
       {{"--rasterizer", "gpu"}, {}, "hardware_rasterizer = false\n"},
       " at 1x through Vulkan",
       true},
      {"scale 2",
       {{"--rasterizer", "vulkan", "--resolution", "2"}, {}, ""},
       " at 2x through Vulkan",
       true,
       1.0},
      {"no driver",
       {{"--rasterizer", "hardware"}, {"VK_DRIVER_FILES=/nonexistent.json"}, ""},
       "could not create an instance, ERROR_INCOMPATIBLE_DRIVER, drawing in software",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished finished;
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    run_draw_title(name, c.options, c.edge_band, finished);
    if (::testing::Test::HasFatalFailure()) return;
    if (c.on_gpu) {
      const std::string line = line_with(finished.log, "drawing on llvmpipe (");
      EXPECT_TRUE(line.ends_with(c.device)) << finished.log;
      // The renderer's creation is the load's gpu phase.
      const std::string phases = line_with(finished.log, "load phases: ");
      const auto gpu = phases.find(" gpu=");
      ASSERT_NE(gpu, std::string::npos) << finished.log;
      EXPECT_GT(std::stoi(phases.substr(gpu + 5)), 0) << phases;
      EXPECT_FALSE(has(finished.log, "display transfer to the CPU")) << finished.log;
      EXPECT_TRUE(finished.layer_ran);
    } else {
      EXPECT_TRUE(has(finished.log, c.device)) << finished.log;
      EXPECT_FALSE(has(finished.log, "through Vulkan")) << finished.log;
    }
    EXPECT_FALSE(has(finished.log, "the GPU could not")) << finished.log;
    EXPECT_FALSE(has(finished.validation, "Validation Error")) << finished.validation;
  }
}

// The variant draws its top triangle into an offscreen buffer and samples it onto the top
// buffer: the GPU takes the texture from what it drew, copied (and logged with
// VELMOR_COPY_LOG) or sampled straight from the buffer, with the CPU's picture.
TEST(Program, ATextureTheGpuDrewIsSampledFromItsBuffer) {
  struct Case {
    std::string name;
    RunOptions options;
    bool copy_logged;
  };
  const std::vector<Case> cases = {
      {"copied",
       {{"--rasterizer", "hardware"}, {"VELMOR_DIRECT_TEXTURES=0", "VELMOR_COPY_LOG=1"}, ""},
       true},
      {"direct", {{"--rasterizer", "hardware"}, {"VELMOR_COPY_LOG=1"}, ""}, false},
      {"software", {{"--rasterizer", "software"}, {"VELMOR_COPY_LOG=1"}, ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished finished;
    run_draw_title("texture_" + c.name, c.options, 0, finished, "draw_texture.cxi", 3);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string line = line_with(finished.log, "copy_texture: tex ");
    EXPECT_EQ(!line.empty(), c.copy_logged) << finished.log;
    if (c.copy_logged) {
      EXPECT_TRUE(has(line, "addr 1F100000 240x400 kind colour tiled true")) << line;
    }
    EXPECT_FALSE(has(finished.log, "the GPU could not")) << finished.log;
    EXPECT_FALSE(has(finished.validation, "Validation Error")) << finished.validation;
  }
}

// The repeating variant on lavapipe at the default log level: after the boot the log holds a
// few lines, and no line comes back frame after frame (the GPU's slow waits warn once a minute
// for each kind).
TEST(Program, ADrawingTitlesRunLogsAFewLinesAfterItsBoot) {
  const fs::path title = fs::path(VELMOR_FIXTURE_TITLES) / "draw_repeat.cxi";
  ASSERT_TRUE(fs::is_regular_file(title)) << "no " << title << ": run velmor-fixture-titles first";
  const fs::path dir = scratch("quiet_log");
  std::string log;
  {
    ProgramRun run(title, dir,
                   {{"--renderer", "vulkan", "--rasterizer", "hardware"}, {}, "", "100"});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 0) << run.err();
    log = run.err();
  }
  EXPECT_TRUE(has(log, " through Vulkan\n")) << log;
  const auto lines = log_lines_after(log, " velmor: qel: booted ");
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_LT(lines.size(), 20U) << all;
  // A line of every frame would come 100 times; a loaded machine's slow guest code a few times.
  const auto [times, line] = most_repeated(lines);
  EXPECT_LE(times, 8U) << line << "\n" << all;
}

// The repeating variant draws on every frame: with VELMOR_GPU_TIMES the run's log holds the GPU
// timing's reports of 30 batches, with VELMOR_DRAW_LOG the kinds of its draws; without them
// neither.
TEST(Program, TheGpuTimesAndTheDrawKindsReachTheLog) {
  struct Case {
    std::string name;
    std::vector<std::string> env;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"switched_on", {"VELMOR_GPU_TIMES=1", "VELMOR_DRAW_LOG=1", "VELMOR_LOG=info"}, true},
      {"switched_off", {"VELMOR_LOG=info"}, false},
  };
  const fs::path title = fs::path(VELMOR_FIXTURE_TITLES) / "draw_repeat.cxi";
  ASSERT_TRUE(fs::is_regular_file(title)) << "no " << title << ": run velmor-fixture-titles first";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("gpu_times_" + c.name);
    std::string log;
    std::string validation;
    {
      // About three batches in two frames: three reports of each kind.
      ProgramRun run(title, dir,
                     {{"--renderer", "vulkan", "--rasterizer", "hardware"}, c.env, "", "60"});
      ASSERT_TRUE(run.started());
      EXPECT_EQ(run.wait(), 0) << run.err();
      log = run.log();
      validation = run.validation_log();
    }
    EXPECT_TRUE(has(log, " through Vulkan\n")) << log;
    for (const std::string part : {"GPU span over 30 batches: ", "GPU over 30 batches: ",
                                   "renderings ended by hardware line "}) {
      EXPECT_EQ(has(log, part), c.logged) << part << "\n" << log;
    }
    EXPECT_EQ(has(line_with(log, "GPU over 30 batches: "), " draws, shaded "), c.logged) << log;
    // The first draws of both screens: the draw kinds of the top and the bottom buffer.
    EXPECT_EQ(has(log, "draw kind "), c.logged) << log;
    EXPECT_EQ(has(line_with(log, "draw kind "), ": target 240x400 tex [- - -] light false"),
              c.logged)
        << log;
    EXPECT_EQ(has(log, ": target 240x320 tex [- - -]"), c.logged) << log;
    EXPECT_FALSE(has(log, "the GPU could not")) << log;
    EXPECT_FALSE(has(validation, "Validation Error")) << validation;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace velmor::main
