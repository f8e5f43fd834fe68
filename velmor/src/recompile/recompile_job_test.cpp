// A real job: the fixture title built with gcc through RecompileJob::start while its status is
// polled as the screens poll it, the installed library then run by the program itself; and a
// job cancelled while its compilers run.
#include "velmor/src/recompile/recompile_job.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor/testing/recompile/recompile_test_support.hpp"

extern char** environ;

namespace velmor::recompile {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchHome;

constexpr std::uint64_t FIXTURE_TITLE = 0x00040000000F7E00;

// Stand-ins for the port's sources, each its own unit. One holds a 16 MiB table, so the library
// is large enough that copying and hashing it lasts past a 10 ms poll.
WriteOverrideSources fixture_override_sources() {
  return [](const stdfs::path& folder) -> base::Status<std::error_code> {
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (error) return std::unexpected(error);
    std::ofstream(folder / "qel_aim_mode.c")
        << "__attribute__((used)) const unsigned char qel_aim_table[16u << 20] = {1};\n";
    std::ofstream(folder / "qel_air_aim.c") << "int qel_air_aim(int x) { return x + 1; }\n";
    std::ofstream(folder / "qel_mouse_look.c") << "int qel_mouse_look(int x) { return x * 2; }\n";
    return {};
  };
}

// The statuses in the order they were seen, each change once.
std::vector<RecompileStatus> poll_statuses(const RecompileJob& job) {
  std::vector<RecompileStatus> seen;
  const auto deadline = std::chrono::steady_clock::now() + 600s;
  for (;;) {
    RecompileStatus now = job.status();
    if (seen.empty() || status_text(seen.back()) != status_text(now)) seen.push_back(now);
    if (is_finished(now) || std::chrono::steady_clock::now() > deadline) return seen;
    std::this_thread::sleep_for(10ms);
  }
}

struct ProgramRun {
  int exit_code = -1;
  std::string out;
};

// The velmor program with its output in a file of the folder, audio and display off.
ProgramRun run_velmor(const std::vector<std::string>& args, const stdfs::path& folder) {
  std::vector<std::string> argv_text = {VELMOR_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  velmor::testing::ScopedEnv audio("SDL_AUDIODRIVER", "none");
  velmor::testing::ScopedEnv display("DISPLAY", nullptr);
  velmor::testing::ScopedEnv warm("VELMOR_NO_WARM", "");
  const std::string out = (folder / "out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ProgramRun run;
  if (posix_spawn(&pid, VELMOR_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  run.out = text.str();
  return run;
}

TEST(RecompileJobRun, TheFixtureTitleIsBuiltInstalledAndRuns) {
  ScratchHome home;
  const stdfs::path dump = testing::write_fixture_title(home.folder() / "module.cci");
  const stdfs::path data = home.folder() / "data";
  // gcc, one unit at a time and each a fifth of a second late, so that a poll sees the count
  // rise however busy the machine is.
  const stdfs::path serial = home.folder() / "serial-cc";
  testing::write_script(serial, "#!/bin/sh\ncase \" $* \" in *\" -c \"*) exec flock '" +
                                    (home.folder() / "cc.lock").string() +
                                    "' sh -c 'sleep 0.2; exec gcc \"$@\"' sh \"$@\" ;; esac\n"
                                    "exec gcc \"$@\"\n");
  RecompileJob job = RecompileJob::start({.dump = dump,
                                          .title_id = FIXTURE_TITLE,
                                          .name = "Fixture",
                                          .data_dir = data,
                                          .write_overrides = fixture_override_sources()},
                                         Found{{serial.string(), {}}});
  EXPECT_EQ(job.id(), FIXTURE_TITLE);
  const std::vector<RecompileStatus> seen = poll_statuses(job);
  std::vector<std::string> texts;
  for (const auto& s : seen) texts.push_back(status_text(s));
  const std::string all = ::testing::PrintToString(texts);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::holds_alternative<FindingCode>(seen.front())) << all;
  ASSERT_TRUE(std::holds_alternative<Done>(seen.back())) << all;
  // The statuses keep their order and the bar never goes back.
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LE(seen[i - 1].index(), seen[i].index()) << all;
    EXPECT_LE(status_fraction(seen[i - 1]), status_fraction(seen[i])) << all;
    if (const auto* c = std::get_if<Compiling>(&seen[i]); c != nullptr && c->done > 0) {
      counts.push_back(c->done);
    }
  }
  EXPECT_GE(counts.size(), 2u) << "the count of compiled units rises: " << all;
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) {
    return std::holds_alternative<Installing>(s);
  })) << all;
  const auto took = job.elapsed();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(job.elapsed(), took);

  const stdfs::path library = home.install_dir() / "00040000000F7E00.so";
  EXPECT_TRUE(stdfs::is_regular_file(library));
  EXPECT_TRUE(stdfs::is_regular_file(home.install_dir() / "00040000000F7E00.so.sha256"));
  EXPECT_TRUE(stdfs::is_regular_file(data / "overrides" / "00040000000F7E00" / "qel_air_aim.c"));

  const ProgramRun run = run_velmor({"--headless", "600", "--recompiled", library.string(),
                                     dump.string(), "--data", (home.folder() / "run").string()},
                                    home.folder());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
}

TEST(RecompileJobRun, CancellingWhileCompilingEndsCancelledWithNoCompilerLeft) {
  ScratchHome home;
  const stdfs::path dump = testing::write_fixture_title(home.folder() / "module.cci");
  // gcc, but each unit's compile first waits a second.
  const stdfs::path slow = home.folder() / "slow-cc";
  testing::write_script(
      slow, "#!/bin/sh\ncase \" $* \" in *\" -c \"*) sleep 1 ;; esac\nexec gcc \"$@\"\n");
  RecompileJob job = RecompileJob::start(
      {.dump = dump, .title_id = FIXTURE_TITLE, .name = "Fixture"}, Found{{slow.string(), {}}});
  const auto deadline = std::chrono::steady_clock::now() + 600s;
  while (!std::holds_alternative<Compiling>(job.status()) && !job.finished() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::holds_alternative<Compiling>(job.status())) << status_text(job.status());
  job.cancel();
  ASSERT_TRUE(testing::wait_finished(job));
  EXPECT_EQ(status_text(job.status()), "failed, cancelled");
  EXPECT_EQ(testing::child_processes(), std::vector<std::string>{});
  EXPECT_FALSE(stdfs::exists(home.install_dir() / "00040000000F7E00.so"));
}

}  // namespace
}  // namespace velmor::recompile
