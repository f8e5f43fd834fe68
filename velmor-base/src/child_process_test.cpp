// Child processes with real programs: the argument list, folder and nice level, the input pipe
// and its failures, the bounded wait, and what the owner leaves behind.
#include "velmor-base/src/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace velmor::base {
namespace {

using namespace std::chrono_literals;

class ChildProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ignore_broken_pipe_signal();
    std::string pattern =
        (std::filesystem::path(::testing::TempDir()) / "velmor-child-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path folder;
};

TEST_F(ChildProcesses, ArgumentsAndFolderReachTheProgramAsTheyAre) {
  // A shell would split the name at the blank and the semicolon, and expand the star.
  const std::string name = "a b; c *";
  auto child = ChildProcess::start("touch", {name}, {.folder = folder});
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto exited = child->wait_for(10s);
  ASSERT_TRUE(exited.has_value());
  EXPECT_EQ(exited->code, 0);
  EXPECT_EQ(exited->signal, 0);
  EXPECT_TRUE(std::filesystem::exists(folder / name));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  auto failing = ChildProcess::start("false", {});
  ASSERT_TRUE(failing.has_value()) << failing.error();
  EXPECT_EQ(failing->wait_for(10s)->code, 1);
}

TEST_F(ChildProcesses, StartFailuresAreTheSystemsText) {
  const auto missing = ChildProcess::start("velmor-no-such-program", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto nowhere =
      ChildProcess::start("true", {}, {.folder = folder / "missing", .input_pipe = true});
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

TEST_F(ChildProcesses, TheInputPipeCarriesEveryByteAndItsEnd) {
  // More than a pipe holds, so the writer waits for the reader in between.
  std::vector<std::byte> bytes(3 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 31 + i / 7);
  const auto out = folder / "out";
  auto child = ChildProcess::start("dd", {"of=" + out.string(), "bs=65536", "status=none"},
                                   {.input_pipe = true});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_TRUE(child->input_open());
  // A child started meanwhile holds no copy of the pipe, so closing it ends the first one's input.
  auto other = ChildProcess::start("sleep", {"30"});
  ASSERT_TRUE(other.has_value()) << other.error();

  ASSERT_TRUE(child->write_input(bytes, 10s).has_value());
  child->close_input();
  EXPECT_FALSE(child->input_open());
  const auto exited = child->wait_for(10s);
  ASSERT_TRUE(exited.has_value()) << "the reader saw no end of its input";
  EXPECT_EQ(exited->code, 0);
  const std::string written = read_file(out);
  ASSERT_EQ(written.size(), bytes.size());
  EXPECT_EQ(std::memcmp(written.data(), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(other->kill().signal, SIGKILL);
}

TEST_F(ChildProcesses, TheOutputPipeCarriesEverythingTheChildWrites) {
  // More than a pipe holds, and a child started meanwhile holds no copy of the write end, so
  // the reader sees the end as soon as the first child is gone.
  auto child = ChildProcess::start("head", {"-c", "200000", "/dev/zero"}, {.output_pipe = true});
  ASSERT_TRUE(child.has_value()) << child.error();
  auto other = ChildProcess::start("sleep", {"30"});
  ASSERT_TRUE(other.has_value()) << other.error();
  const auto text = child->read_output();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, std::string(200000, '\0'));
  EXPECT_EQ(child->wait_for(10s)->code, 0);
  EXPECT_EQ(child->read_output().error(), "the output is closed");
  EXPECT_EQ(other->kill().signal, SIGKILL);

  auto silent = ChildProcess::start("true", {}, {.output_pipe = true});
  ASSERT_TRUE(silent.has_value()) << silent.error();
  EXPECT_EQ(silent->read_output(), std::string());
}

TEST_F(ChildProcesses, ReadingTheOutputTakesTheCapturedErrorMeanwhile) {
  // More error than a pipe holds before the first byte of output: unless the reader takes the
  // error as well, the child waits on it and the reader on the output. The time-out ends such a
  // stand-off, so a reader that takes only the output fails here instead of hanging.
  const std::string script = "head -c 200000 /dev/zero | tr '\\0' e >&2; printf out";
  auto child = ChildProcess::start("timeout", {"30", "sh", "-c", script},
                                   {.output_pipe = true, .capture_error = true});
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto text = child->read_output();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "out");
  const auto exited = child->wait_for(10s);
  ASSERT_TRUE(exited.has_value());
  EXPECT_EQ(exited->code, 0);
  EXPECT_EQ(child->error_text(), std::string(200000, 'e'));
}

TEST_F(ChildProcesses, OutputPastItsLimitEndsTheChildAndTheReading) {
  auto exact = ChildProcess::start("head", {"-c", "100000", "/dev/zero"}, {.output_pipe = true});
  ASSERT_TRUE(exact.has_value()) << exact.error();
  const auto whole = exact->read_output(100000);
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_EQ(whole->size(), 100000U);

  auto over = ChildProcess::start("head", {"-c", "100001", "/dev/zero"}, {.output_pipe = true});
  ASSERT_TRUE(over.has_value()) << over.error();
  const auto cut = over->read_output(100000);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().over_limit);

  // A child that never stops writing is ended and reaped, not waited for.
  auto endless = ChildProcess::start("yes", {}, {.output_pipe = true});
  ASSERT_TRUE(endless.has_value()) << endless.error();
  const auto stopped = endless->read_output(1 << 16);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().over_limit);
  const auto ended = endless->poll();
  ASSERT_TRUE(ended.has_value());
  EXPECT_NE(ended->signal, 0);
}

TEST_F(ChildProcesses, AnEmptyInputEndsAtOnceAndExitsAreTold) {
  // Without it cat would read the test's own standard input.
  auto child =
      ChildProcess::start("timeout", {"10", "cat"}, {.empty_input = true, .output_pipe = true});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->read_output(), std::string());
  EXPECT_EQ(child->wait_for(10s)->code, 0);

  EXPECT_EQ(exit_status_text(ChildExit{.code = 0}), "exit code: 0");
  EXPECT_EQ(exit_status_text(ChildExit{.code = 22}), "exit code: 22");
  EXPECT_EQ(exit_status_text(ChildExit{.code = -1, .signal = SIGKILL}), "signal: 9");
}

TEST_F(ChildProcesses, AWriteToAChildThatStoppedReadingFailsAndClosesTheInput) {
  const std::vector<std::byte> frame(1 << 20, std::byte{7});
  {
    // Gone: EPIPE, and the process lives on.
    auto child = ChildProcess::start("true", {}, {.input_pipe = true});
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_TRUE(child->wait_for(10s).has_value());
    const auto written = child->write_input(frame, 10s);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Broken pipe");
    EXPECT_FALSE(child->input_open());
    EXPECT_EQ(child->write_input(frame, 10s).error(), "the input is closed");
  }
  {
    // Stuck: the write gives up once nothing was taken for the limit.
    auto child = ChildProcess::start("sleep", {"30"}, {.input_pipe = true});
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto began = std::chrono::steady_clock::now();
    const auto written = child->write_input(frame, 200ms);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "the child took no input for 200 ms");
    EXPECT_FALSE(child->input_open());
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 5s);
  }
}

TEST_F(ChildProcesses, TheWaitEndsAtItsLimitAndKillEndsTheChild) {
  auto child = ChildProcess::start("sleep", {"30"}, {.nice = 10});
  ASSERT_TRUE(child.has_value()) << child.error();
  // Field 19 of the child's stat line is its nice level.
  std::ifstream stat("/proc/" + std::to_string(child->pid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) fields >> field;
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  EXPECT_EQ(std::stoi(field), std::min(own + 10, 19));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(child->wait_for(100ms).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  const ChildExit killed = child->kill();
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(child->wait_for(0ms)->signal, SIGKILL);
}

TEST_F(ChildProcesses, AChildReapedElsewhereTellsTheWaitsError) {
  auto child = ChildProcess::start("true", {});
  ASSERT_TRUE(child.has_value()) << child.error();
  int status = 0;
  ASSERT_EQ(::waitpid(child->pid(), &status, 0), child->pid());
  const auto exit = child->wait_for(10s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->wait_error, ECHILD);
  EXPECT_EQ(exit->signal, 0);
}

TEST_F(ChildProcesses, TheOwnerTakesItsChildAlongAndADetachedOneRunsOn) {
  pid_t owned = -1;
  {
    auto child = ChildProcess::start("sleep", {"30"}, {.input_pipe = true});
    ASSERT_TRUE(child.has_value()) << child.error();
    owned = child->pid();
    ChildProcess moved = std::move(*child);
    EXPECT_EQ(moved.pid(), owned);
  }
  // Killed and reaped: no such process, not even a zombie.
  EXPECT_EQ(::kill(owned, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  const auto marker = folder / "marker";
  auto detached = ChildProcess::start("touch", {marker.string()});
  ASSERT_TRUE(detached.has_value()) << detached.error();
  std::move(*detached).detach();
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(ChildProcesses, TheCapturedErrorHoldsAllOfItAndTheOutputCanBeDropped) {
  // More than a pipe holds, written while the parent only polls: the child never stalls.
  const std::string script =
      "head -c 200000 /dev/zero | tr '\\0' e >&2; echo dropped; printf end >&2; exit 3";
  auto child =
      ChildProcess::start("sh", {"-c", script}, {.discard_output = true, .capture_error = true});
  ASSERT_TRUE(child.has_value()) << child.error();
  std::optional<ChildExit> exit;
  for (int i = 0; i < 1000 && !exit; ++i) {
    exit = child->poll();
    if (!exit) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 3);
  const std::string& text = child->error_text();
  EXPECT_EQ(text.size(), 200003u);
  EXPECT_TRUE(text.ends_with("eeend"));
  EXPECT_EQ(text.find("dropped"), std::string::npos);

  // A running child polls as running; killed, what it wrote before is kept.
  auto sleeper =
      ChildProcess::start("sh", {"-c", "printf early >&2; exec sleep 30"}, {.capture_error = true});
  ASSERT_TRUE(sleeper.has_value()) << sleeper.error();
  EXPECT_EQ(sleeper->poll(), std::nullopt);
  for (int i = 0; i < 500 && sleeper->error_text().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sleeper->kill().signal, SIGKILL);
  EXPECT_EQ(sleeper->error_text(), "early");
}

}  // namespace
}  // namespace velmor::base
