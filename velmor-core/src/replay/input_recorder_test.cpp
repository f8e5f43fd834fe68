// Writing recordings: the clock line, a line per change of input and none for the rest, each
// in the file at once, and failures that cost a line but not the recording.
#include "velmor-core/src/replay/input_recorder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-core/src/replay/input_replay.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"

namespace velmor::core::replay {
namespace {

using input::ConsoleInput;
using loader::test_support::ScratchFolder;

// Runs the recorder against real files, a pipe and /dev/full, and checks the result either as raw
// lines or by reading it back with InputReplay. The raw reader also expects the text to be empty
// or to end in a newline, so a line left in part fails the test. Two of the tests change state of
// the whole process, signal handlers and the file size limit, and put it back once the failing
// writes are done.
std::vector<std::string> recorded_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::vector<std::string> lines;
  std::string line;
  std::string text = s.str();
  EXPECT_TRUE(text.empty() || text.ends_with('\n')) << text;
  std::istringstream split(text);
  while (std::getline(split, line)) lines.push_back(line);
  return lines;
}

// The file is read while the recorder is still open, so a line waiting in the buffer would be
// missing. Frames 0 to 99 hold the same input and give one line; the empty input is frame 100 and
// gives the second. Buttons 0x41 appear as hexadecimal 41, and an untouched screen as -1 -1.
TEST(InputRecorder, ALineIsWrittenForEachChangeOfInputAndReachesTheFileAtOnce) {
  const ScratchFolder scratch;
  const auto path = scratch.path() / "rec.txt";
  // Old content that create has to empty, or it would show up among the lines.
  std::ofstream(path) << "what was there before\n";
  auto recorder = InputRecorder::create(path, 3912345678901);
  ASSERT_TRUE(recorder.has_value()) << recorder.error().message;
  EXPECT_EQ(recorded_lines(path), std::vector<std::string>{"clock 3912345678901"});

  const ConsoleInput held{.buttons = 0x41, .circle_x = 0.5f, .touch_active = 1, .touch_x = 100};
  for (int i = 0; i < 100; ++i) recorder->record(held);
  recorder->record(ConsoleInput{});
  EXPECT_EQ(recorder->frames(), 101u);
  EXPECT_EQ(recorded_lines(path),
            (std::vector<std::string>{"clock 3912345678901", "0 41 0.5 0.0 100 0 0.0 0.0 0.0 0.0",
                                      "100 0 0.0 0.0 -1 -1 0.0 0.0 0.0 0.0"}));
}

// The comparison is with the frame just before, not with the last distinct inputs: in the back and
// forth case frame 3 equals frame 0 and still gets a line, while frames 2 and 4 repeat their
// neighbour and get none. A NaN differs from itself, so it writes a line every frame.
TEST(InputRecorder, OnlyWhatTheChangeTestSeesAsAChangeWritesALine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::vector<ConsoleInput> frames;
    std::vector<std::uint64_t> lines;  // the frames written
  } cases[] = {
      {"touch points that move while untouched",
       {{.touch_x = 1}, {.touch_x = 2, .touch_y = 9}, {}},
       {0}},
      {"a touch point that moves while touched",
       {{.touch_active = 1, .touch_x = 1}, {.touch_active = 1, .touch_x = 2}},
       {0, 1}},
      {"minus zero after zero", {{.cstick_x = 0.0f}, {.cstick_x = -0.0f}}, {0}},
      {"a NaN in every frame", {{.tilt_x = nan}, {.tilt_x = nan}, {.tilt_x = nan}}, {0, 1, 2}},
      {"back and forth", {{}, {.buttons = 1}, {.buttons = 1}, {}, {}}, {0, 1, 3}},
  };
  const ScratchFolder scratch;
  const auto path = scratch.path() / "rec.txt";
  for (const auto& c : cases) {
    {
      // The path is shared by the cases; create empties it, so no lines carry over from the case
      // before.
      auto recorder = InputRecorder::create(path, 1);
      ASSERT_TRUE(recorder.has_value());
      for (const ConsoleInput& in : c.frames) recorder->record(in);
    }
    const auto replay = InputReplay::open(path);
    ASSERT_TRUE(replay.has_value()) << c.what << ": " << replay.error().message;
    std::vector<std::uint64_t> frames;
    for (const auto& entry : replay->entries) frames.push_back(entry.frame);
    EXPECT_EQ(frames, c.lines) << c.what;
    EXPECT_EQ(replay->clock_ms, 1u);
  }
}

// O_CREAT makes the file but not its folder, so the open itself fails here. With /dev/full the
// open succeeds and the error comes from the flush of the clock line.
TEST(InputRecorder, CreateGivesTheSystemsErrorOfAFileItCannotMake) {
  const ScratchFolder scratch;
  const auto missing = InputRecorder::create(scratch.path() / "no folder" / "rec.txt", 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), system_io_error(ENOENT));
  EXPECT_EQ(missing.error().message, std::strerror(ENOENT));
  // /dev/full opens but takes no clock line.
  const auto full = InputRecorder::create("/dev/full", 1);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), system_io_error(ENOSPC));
}

// Three frames give two warnings: the second frame repeats the first, so no write is tried for it,
// and the destructor adds none because a failed flush empties the buffer.
TEST(InputRecorder, AFailedWriteIsWarnedAndTheRecordingGoesOn) {
  // The recording goes into a pipe whose reading end closes after the clock line.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // With the default action, writing to a pipe without a reader would end the process; ignored,
  // the write fails with an error that flush can return.
  const auto old_pipe_handler = std::signal(SIGPIPE, SIG_IGN);
  velmor::testing::keep_log_lines("velmor_core::replay");
  (void)velmor::testing::take_log_lines("velmor_core::replay");
  {
    // Opening the pipe by its /proc path gives the recorder a descriptor of its own, so the test
    // can close ends[1].
    auto recorder = InputRecorder::create("/proc/self/fd/" + std::to_string(ends[1]), 77);
    ::close(ends[1]);
    ASSERT_TRUE(recorder.has_value()) << recorder.error().message;
    char clock_line[16] = {};
    // Six characters for "clock ", two digits and the newline make 9 bytes; the rest of the zeroed
    // array ends the string.
    ASSERT_EQ(::read(ends[0], clock_line, sizeof clock_line), 9);
    EXPECT_STREQ(clock_line, "clock 77\n");
    ::close(ends[0]);
    recorder->record(ConsoleInput{.buttons = 1});
    recorder->record(ConsoleInput{.buttons = 1});
    recorder->record(ConsoleInput{.buttons = 2});
    EXPECT_EQ(recorder->frames(), 3u);
  }
  std::signal(SIGPIPE, old_pipe_handler);
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_core::replay"),
            (std::vector<std::string>{"could not write to the input recording",
                                      "could not write to the input recording"}));
}

// The first write takes 10 bytes and the one for the remainder fails, which leads flush to cut the
// file back to its size before the line. The lost line still uses up frame 1, so the next change
// is recorded as frame 2.
TEST(InputRecorder, ALineTheFileTookOnlyInPartIsCutOffAndTheNextChangeIsWritten) {
  const ScratchFolder scratch;
  const auto path = scratch.path() / "rec.txt";
  auto recorder = InputRecorder::create(path, 1);
  ASSERT_TRUE(recorder.has_value());
  recorder->record(ConsoleInput{});
  const std::uint64_t before = std::filesystem::file_size(path);
  // The file may grow by 10 bytes more: the next line goes in only in part.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the size limit raises SIGXFSZ, which would end the process by default; ignored,
  // write returns an error.
  const auto old_size_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so the old one can be set again afterwards.
  small.rlim_cur = before + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  recorder->record(ConsoleInput{.buttons = 1});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_size_handler);
  EXPECT_EQ(std::filesystem::file_size(path), before);
  recorder->record(ConsoleInput{.buttons = 2});
  const auto replay = InputReplay::open(path);
  ASSERT_TRUE(replay.has_value()) << replay.error().message;
  ASSERT_EQ(replay->entries.size(), 2u);
  EXPECT_EQ(replay->entries[1].frame, 2u);
  EXPECT_EQ(replay->entries[1].input.buttons, 2u);
}

}  // namespace
}  // namespace velmor::core::replay
