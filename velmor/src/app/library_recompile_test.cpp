// The library's Recompile action through a real job and gcc on the hook title: the job writes
// the port's C override sources into the data folder and builds them in, and the program itself,
// run on the installed library, sees the on-foot report of the overridden function.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/recompile/recompile_job.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/recompile/recompile_test_support.hpp"

extern char** environ;

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t HOOK_TITLE = 0x00040000000F7E00;

std::string whole_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The hook title's status word: the first of .data, past its text and read-only pages.
std::uint32_t hook_title_status_address(const base::Bytes& code) {
  const auto page_up = [](std::uint32_t size) { return (size + 0xFFFU) & ~0xFFFU; };
  return 0x00100000 + page_up(base::load_le<std::uint32_t>(code.data() + 4)) +
         page_up(base::load_le<std::uint32_t>(code.data() + 8));
}

// The program headless on the title for 60 frames from the library, with the scan tool asked for
// the status word; the word it dumped, or none.
std::optional<std::uint32_t> status_word_of_run(const stdfs::path& library, const stdfs::path& dump,
                                                const stdfs::path& folder, std::uint32_t address) {
  const stdfs::path scan = folder / "scan";
  stdfs::create_directories(scan);
  char command[32];
  std::snprintf(command, sizeof command, "dump %08X 1", address);
  std::ofstream(scan / "scan.cmd") << command;
  std::vector<std::string> args = {
      VELMOR_PROGRAM,   "--headless",  "60",     "--recompiled",
      library.string(), dump.string(), "--data", (folder / "run").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  velmor::testing::ScopedEnv audio("SDL_AUDIODRIVER", "none");
  velmor::testing::ScopedEnv display("DISPLAY", nullptr);
  velmor::testing::ScopedEnv warm("VELMOR_NO_WARM", "");
  velmor::testing::ScopedEnv scan_folder("VELMOR_SCAN", scan.c_str());
  const std::string out = (folder / "out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, VELMOR_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << whole_file(out);
  const std::string dumped = whole_file(scan / "dump.out");
  if (dumped.size() < 17) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(dumped.substr(9, 8), nullptr, 16));
}

TEST(LibraryRecompileRun, ThePortsOverrideSourcesAreBuiltInAndTheirReportReachesTheTitle) {
  recompile::testing::ScratchHome home;
  velmor::testing::keep_log_lines("velmor::recompile");
  (void)velmor::testing::take_log_lines("velmor::recompile");
  const base::Bytes code = velmor::testing::guest::hook_title_program_image();
  const velmor::testing::NcchImage title =
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end()));
  const stdfs::path dump = home.folder() / "hook.cxi";
  std::ofstream(dump, std::ios::binary)
      .write(reinterpret_cast<const char*>(title.bytes.data()),
             static_cast<std::streamsize>(title.bytes.size()));
  const stdfs::path data = home.folder() / "velmor";

  testing::TestApp t(data);
  seams::LibraryEntry entry;
  entry.path = dump;
  entry.title_id = HOOK_TITLE;
  entry.title = "Hook";
  t.app->library.entries.push_back(entry);
  t.app->dispatch_action(action::Recompile{0});
  ASSERT_EQ(t.app->recompile_jobs.size(), 1u) << t.app->ui.notice.value_or("");
  const auto& job = dynamic_cast<const recompile::RecompileJob&>(*t.app->recompile_jobs.front());
  ASSERT_TRUE(recompile::testing::wait_finished(job));
  ASSERT_EQ(recompile::status_text(job.status()), "done");

  const stdfs::path folder = data / "overrides" / "00040000000F7E00";
  const auto lines = velmor::testing::take_log_lines("velmor::recompile");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "applying built-in Cinderwing: Vigilant PC mouse/gamepad overrides from " +
                          folder.string()),
            lines.end())
      << ::testing::PrintToString(lines);
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : stdfs::directory_iterator(folder, error)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"qel_aim_mode.c", "qel_air_aim.c", "qel_mouse_look.c"}));

  // The title copies mailbox word 3 into its status word after each call of the on-foot update:
  // 1 only when the library runs the override in its place.
  const stdfs::path library = home.install_dir() / "00040000000F7E00.so";
  ASSERT_TRUE(stdfs::is_regular_file(library));
  EXPECT_EQ(status_word_of_run(library, dump, home.folder(), hook_title_status_address(code)),
            std::optional<std::uint32_t>(1));
}

}  // namespace
}  // namespace velmor::app
