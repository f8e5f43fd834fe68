// Extractor programs chosen and run: stand-in programs on a private search path log their
// command lines and exit as told; the texts of failures; a chatty program; a cancel.
#include "velmor/src/mod_manager/extractors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// PATH set to one folder for the object's life.
class PrivateSearchPath {
 public:
  // The environment belongs to the whole process, so every thread sees the change while the object
  // lives.
  explicit PrivateSearchPath(const fs::path& folder) {
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    if (const char* old = ::getenv("PATH")) old_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  // A copy would restore the variable a second time, possibly in the middle of another object's
  // life.
  PrivateSearchPath(const PrivateSearchPath&) = delete;
  PrivateSearchPath& operator=(const PrivateSearchPath&) = delete;
  ~PrivateSearchPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Empty when PATH was not set at all, which the destructor must tell apart from a PATH set to an
  // empty string.
  std::optional<std::string> old_;
};

// A program that answers "--help" and otherwise logs its arguments, one a line, into
// <name>.log beside it, runs `extra` and exits with `code`.
void stand_in(const fs::path& bin, const std::string& name, int code, const std::string& extra) {
  const fs::path script = bin / name;
  // The "--help" answer exits before the log is written, so a log proves a real run and not just a
  // probe. The script itself uses shell built-ins only, as PATH holds nothing but the private
  // folder; an outside program in `extra` therefore needs its full path.
  write_file(script, fmt::format("#!/bin/sh\n[ \"$1\" = --help ] && exit 0\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{}.log'\n"
                                 "{}\nexit {}\n",
                                 script.string(), extra, code));
  // Without the execute permission the program could not be started and would pass for absent.
  fs::permissions(script, fs::perms::owner_all);
}

std::vector<std::string> logged_lines(const fs::path& log) {
  std::vector<std::string> lines;
  std::string text = read_file(log);
  // Relies on each line ending in a newline, as the printf of stand_in writes it. For "x\n-y\n"
  // the newlines are at 1 and 4, which gives "x" and "-y" and ends with `at` at 5, the size. An
  // empty log gives no lines.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(ExtractorPrograms, ChoiceCommandLinesAndTexts) {
  ScratchFolder dir;
  const CancelFlag never = std::make_shared<std::atomic<bool>>(false);
  const fs::path dest = dir / "dest";
  std::vector<ModProgress> reports;
  const ProgressSink sink = [&](ModProgress p) { reports.push_back(std::move(p)); };

  fs::create_directories(dir / "both");
  // There is no 7z here, so the choice has to move on to 7zz, and must then stop before tar.
  stand_in(dir / "both", "7zz", 0, "");
  stand_in(dir / "both", "tar", 0, "");
  {
    const PrivateSearchPath path(dir / "both");
    ASSERT_TRUE(extract_with_tool(dir / "mod.rar", dest, sink, never));
  }
  EXPECT_EQ(
      logged_lines(dir / "both/7zz.log"),
      (std::vector<std::string>{"x", "-y", "-o" + dest.string(), (dir / "mod.rar").string()}));
  EXPECT_FALSE(fs::exists(dir / "both/tar.log"));
  // One report although two programs were probed: it is sent once, before the search begins.
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0], (ModProgress{.expected_bytes = std::nullopt,
                                     .title = "Extracting",
                                     .detail = "Extracting mod.rar...",
                                     .fraction = std::nullopt,
                                     .bytes_done = 0}));

  fs::create_directories(dir / "tar");
  // The blanks around the message check that the error text is trimmed. With tar alone in the
  // folder, the four names before it must all be found absent.
  stand_in(dir / "tar", "tar", 2, "echo '  tar: this does not look like a tar archive ' >&2");
  {
    const PrivateSearchPath path(dir / "tar");
    const auto failed = extract_with_tool(dir / "mod.7z", dest, sink, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "tar failed: tar: this does not look like a tar archive");
  }
  EXPECT_EQ(logged_lines(dir / "tar/tar.log"),
            (std::vector<std::string>{"-xf", (dir / "mod.7z").string(), "-C", dest.string()}));

  fs::create_directories(dir / "none");
  {
    // With an empty folder the two functions fail differently: extract_with_tool probes all five
    // names and gives its advice, while extract_with_tar passes on the error of the failed start.
    const PrivateSearchPath path(dir / "none");
    EXPECT_EQ(extract_with_tool(dir / "My Mod.7z", dest, sink, never).error(),
              "No 7-Zip/RAR extractor is installed to extract 'My Mod.7z'. Install 7-Zip (`7z` or "
              "`7zz`), or extract the archive manually and import the extracted folder.");
    EXPECT_EQ(extract_with_tar(dir / "mod.tgz", dest, sink, never).error(),
              "Could not run tar: No such file or directory");
  }

  fs::create_directories(dir / "odd");
  // Writes nothing to standard error, so the failure text has to fall back on the exit code.
  stand_in(dir / "odd", "quiet", 3, "");
  // 1 MiB is more than a pipe holds by default on Linux (64 KiB), so the program can only end if
  // its standard error is drained while it runs.
  stand_in(dir / "odd", "chatty", 0, "/usr/bin/head -c 1048576 /dev/zero >&2");
  // $$ is the process id of the shell running the script, which dies here before it reaches its
  // exit line.
  stand_in(dir / "odd", "killed", 0, "kill -9 $$");
  {
    const PrivateSearchPath path(dir / "odd");
    EXPECT_EQ(run_extract_tool("quiet", {}, never).error(), "quiet failed (exit code: 3)");
    EXPECT_TRUE(run_extract_tool("chatty", {}, never));
    EXPECT_EQ(run_extract_tool("killed", {}, never).error(), "killed failed (signal: 9)");
    EXPECT_TRUE(tool_available("quiet"));
    EXPECT_FALSE(tool_available("absent"));
  }
  EXPECT_EQ(exit_status_text(1, 0), "exit code: 1");
  // The cast gives a negative int, which takes the hexadecimal branch.
  EXPECT_EQ(exit_status_text(static_cast<int>(0xC0000005U), 0), "exit code: 0xC0000005");
}

TEST(ExtractorPrograms, CancelKillsAndReaps) {
  ScratchFolder dir;
  fs::create_directories(dir / "bin");
  // Leaves a mark only if it is not killed within its sleep.
  stand_in(dir / "bin", "slow", 0, fmt::format("/bin/sleep 1; : > '{}'", (dir / "mark").string()));
  const CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // The 200 ms let the script start and write its log, so the cancel meets a running program.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  std::optional<base::Status<std::string>> result;
  {
    const PrivateSearchPath path(dir / "bin");
    result = run_extract_tool("slow", {}, cancel);
  }
  canceller.join();
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "Cancelled");
  // Below the script's sleep of one second, so a call that waited for the program to end by itself
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  // Shows that the script was really running, without which the missing mark would prove nothing.
  EXPECT_TRUE(fs::exists(dir / "bin/slow.log"));
  // Together with the time already spent this goes well past the sleep, so a shell that had
  // survived would have left its mark by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(fs::exists(dir / "mark"));
}

}  // namespace
}  // namespace velmor::mod_manager
