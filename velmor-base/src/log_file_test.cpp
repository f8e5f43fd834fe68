// The log file and ring: rotation, the held lines at the start of a new file, the bound.
#include "velmor-base/src/log_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/log_fatal.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/thread_name.hpp"

namespace velmor::base {
namespace {

namespace fs = std::filesystem;

// Checks the log file and ring through real files in a fresh temporary folder, then the fatal path
// through death tests. Most fixture tests drive their own LogState and compare whole file
// contents. The death tests use the program-wide state in a child process, and the parent reads
// the file the child left behind. An environment variable carries the folder from parent to child.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder itself is made by the code under test, inside a fresh folder of its own.
    // A death test's child runs this again in a new process: it takes its parent's folder.
    const char* parents = std::getenv(FOLDER_VARIABLE);
    // Both conditions are needed: the variable names the parent's folder, and the internal flag is
    // set only in a death test's child.
    if (parents != nullptr && !GTEST_FLAG_GET(internal_run_death_test).empty()) {
      dir_ = fs::path(parents) / "log";
      return;
    }
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // holds the real folder name afterwards.
    std::string pattern = (fs::path(::testing::TempDir()) / "velmor-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "log";
    ::setenv(FOLDER_VARIABLE, root_.c_str(), 1);
  }
  void TearDown() override {
    // Also covers a failed mkdtemp, after which root_ is still empty and there is nothing to
    // remove.
    if (root_.empty()) return;
    ::unsetenv(FOLDER_VARIABLE);
    fs::remove_all(root_);
  }

  static constexpr const char* FOLDER_VARIABLE = "VELMOR_LOG_FILE_TEST_FOLDER";
  fs::path root_;  // empty in a death test's child: its parent removes the folder
  fs::path dir_;
};

TEST_F(LogFileTest, HeldLinesComeFirstThenNewLines) {
  log::LogState state;
  state.append("[    0.001 INFO  velmor] one");
  state.append("[    0.002 WARN  velmor] two");
  state.open_file(dir_ / "nested" / "data");  // missing folders are made
  state.append("[    0.003 INFO  velmor] three");
  EXPECT_EQ(read_file(dir_ / "nested" / "data" / "velmor.log"),
            "[    0.001 INFO  velmor] one\n[    0.002 WARN  velmor] two\n"
            "[    0.003 INFO  velmor] three\n");
  EXPECT_FALSE(fs::exists(dir_ / "nested" / "data" / "velmor.previous.log"));
}

TEST_F(LogFileTest, RingKeepsTheLast400) {
  log::LogState state;
  for (int i = 0; i < 450; ++i) state.append("line " + std::to_string(i));
  const auto lines = state.lines();
  ASSERT_EQ(lines.size(), log::RING_LINES);
  EXPECT_EQ(lines.front(), "line 50");
  EXPECT_EQ(lines.back(), "line 449");
  state.open_file(dir_);
  const std::string text = read_file(dir_ / "velmor.log");
  EXPECT_TRUE(text.starts_with("line 50\nline 51\n")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("line 449\n"));
}

TEST_F(LogFileTest, ReopeningRotatesAndRefillsFromTheRing) {
  log::LogState state;
  state.open_file(dir_);
  state.append("first");
  state.open_file(dir_);
  state.append("second");
  EXPECT_EQ(read_file(dir_ / "velmor.previous.log"), "first\n");
  // The second file starts with "first" because the ring outlives the reopening; only "second" was
  // written after it.
  EXPECT_EQ(read_file(dir_ / "velmor.log"), "first\nsecond\n");
  // A third opening replaces the older previous log.
  state.open_file(dir_);
  EXPECT_EQ(read_file(dir_ / "velmor.previous.log"), "first\nsecond\n");
  EXPECT_EQ(read_file(dir_ / "velmor.log"), "first\nsecond\n");
}

TEST_F(LogFileTest, FileThatCannotBeMadeKeepsTheOldOne) {
  log::LogState state;
  state.open_file(dir_);
  state.append("kept");
  // Folders named velmor.log and velmor.previous.log make the new file impossible; the old
  // file stays in use.
  fs::create_directories(dir_ / "blocked" / "velmor.log" / "x");
  fs::create_directories(dir_ / "blocked" / "velmor.previous.log" / "y");
  // The rename fails because its destination is a folder that is not empty, and the open fails
  // because a folder cannot be opened for writing. open_file then returns before it touches the
  // old descriptor.
  state.open_file(dir_ / "blocked");
  state.append("still here");
  EXPECT_EQ(read_file(dir_ / "velmor.log"), "kept\nstill here\n");
  EXPECT_EQ(state.lines().back(), "still here");
}

TEST_F(LogFileTest, FatalLineWaitsForNobody) {
  log::LogState state;
  state.open_file(dir_);
  // Nothing else holds this state's lock, so the attempt must succeed.
  EXPECT_TRUE(state.try_append_fatal("[    1.000 PANIC] thread 'gpu' x", "   0: frame"));
  EXPECT_EQ(read_file(dir_ / "velmor.log"), "[    1.000 PANIC] thread 'gpu' x\n   0: frame\n");
  // The backtrace goes to the file alone; the ring gets just the line.
  EXPECT_EQ(state.lines(), std::vector<std::string>{"[    1.000 PANIC] thread 'gpu' x"});
}

TEST(LogFatal, LineFormat) {
  EXPECT_EQ(log::format_fatal_line(12.345, "gpu", "internal error: a\nb at x.cpp:3"),
            "[   12.345 PANIC] thread 'gpu' internal error: a b at x.cpp:3");
}

TEST(ThreadName, OwnNameKeptWholeSystemNameCut) {
  // The system name is cut to 15 bytes, which is what Linux allows besides the terminating zero;
  // "velmor-storage-" is exactly 15.
  EXPECT_EQ(system_thread_name("velmor-storage-migrate"), "velmor-storage-");
  EXPECT_EQ(system_thread_name("gpu"), "gpu");
  // "aaaaaaaaaaaaaa" then a two-byte character across the 15th byte: cut before it.
  EXPECT_EQ(system_thread_name("aaaaaaaaaaaaaa\xC3\xA9z"), "aaaaaaaaaaaaaa");
  std::string seen;
  std::thread worker([&] {
    const std::string before = thread_name();
    set_thread_name("velmor-storage-migrate");
    seen = before + "|" + thread_name();
  });
  // The join also makes the worker's write to seen visible here, so the string needs no lock.
  worker.join();
  // A thread that has not been named reads as "<unnamed>", and the own name comes back uncut,
  // unlike the system name.
  EXPECT_EQ(seen, "<unnamed>|velmor-storage-migrate");
}

TEST_F(LogFileTest, FatalErrorOnAWorkerGoesIntoTheFileWithABacktrace) {
  // This style runs the test binary afresh for the child, so the hook and log file set up in the
  // statement stay out of the parent process. The child reaches the statement through SetUp, which
  // is why that has to find the parent's folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = dir_;
  EXPECT_DEATH(
      {
        log::open_log_file(dir);
        log::install_fatal_report();
        log::logger("velmor").error("before the fault");
        std::thread([] {
          set_thread_name("gpu");
          fatal("lost the\ncommand list");
        }).join();
      },
      "internal error: lost the\ncommand list");
  // The child has died by now; its lines are readable because each was written straight to the
  // descriptor, with no buffer to lose.
  const std::string text = read_file(dir / "velmor.log");
  // The description's line feed is a space in the file, while the standard error text matched
  // above keeps it.
  const auto panic = text.find(" PANIC] thread 'gpu' internal error: lost the command list at ");
  ASSERT_NE(panic, std::string::npos) << text;
  EXPECT_LT(text.find("before the fault"), panic);
  // The backtrace follows the line: numbered frames, one a line.
  const auto next = text.find('\n', panic);
  // Skips the feed that ends the panic line and compares the first six characters of the next
  // line, the number of frame 0.
  EXPECT_EQ(text.substr(next + 1, 6), "   0: ") << text;
}

TEST_F(LogFileTest, UncaughtExceptionOnAWorkerTakesTheSameRoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = dir_;
  EXPECT_DEATH(
      {
        log::open_log_file(dir);
        log::install_fatal_report();
        std::thread([] {
          set_thread_name("velmor-storage-migrate");
          // An exception that leaves a thread's function calls std::terminate on that same thread,
          // so the handler still sees the worker's name and the current exception.
          throw std::runtime_error("disk gone");
        }).join();
      },
      "internal error: uncaught exception: disk gone");
  // One search covers the thread name, the exception's text and the first backtrace frame directly
  // below, so they must belong to the same record.
  EXPECT_NE(read_file(dir / "velmor.log")
                .find(" PANIC] thread 'velmor-storage-migrate' internal error: uncaught "
                      "exception: disk gone\n   0: "),
            std::string::npos)
      << read_file(dir / "velmor.log");
}

}  // namespace
}  // namespace velmor::base
