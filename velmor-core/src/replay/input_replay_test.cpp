// Reading recordings: what a file must hold, the errors of what it must not, and the lines
// read back as inputs.
#include "velmor-core/src/replay/input_replay.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "velmor-core/testing/system/loader/boot_test_support.hpp"

namespace velmor::core::replay {
namespace {

using loader::test_support::ScratchFolder;

// Takes recordings along the whole path from a file on disk to replay entries: read_text writes
// the text byte for byte, InputReplay::open reads it back, and the tests compare either the error
// or the clock and the decoded inputs. The last test goes one layer down and calls
// read_line_trimmed itself, over bytes in memory and over a file. Each test has its own
// ScratchFolder, in which read_text uses one file name, so a case replaces the file of the case
// before it.
base::Result<InputReplay, IoError> read_text(const ScratchFolder& scratch,
                                             const std::string& text) {
  const auto path = scratch.path() / "recording.txt";
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before it is opened for reading. Binary mode keeps "\r\n" as given.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return InputReplay::open(path);
}

// The cases up to "Clock 5" fail at the first line, the others at an entry line, which the message
// quotes without its line end. Three numbers are just out of range: 2^64 for the clock, hex
// 100000000 (2^32) for the buttons and 2147483648 (2^31) for a touch coordinate. A blank line has
// 0 fields, so it is refused with nothing to quote, not skipped.
TEST(InputReplayOpen, WhatIsNoRecordingIsRefusedWithItsReason) {
  const ScratchFolder scratch;
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "bad recording, empty"},
      {"clock", "bad recording, no clock"},
      {"clockx 5\n", "bad recording, no clock"},
      {"clock a\n", "bad recording, no clock"},
      {"clock -5\n", "bad recording, no clock"},
      {"clock ++5\n", "bad recording, no clock"},
      {"clock 5x\n", "bad recording, no clock"},
      {"clock 18446744073709551616\n", "bad recording, no clock"},
      {"Clock 5\n", "bad recording, no clock"},
      {"clock 1\n0 0 0.0 0.0 -1 -1 0.0\n", "bad recording, 0 0 0.0 0.0 -1 -1 0.0"},
      {"clock 1\n\n0 0 0.0 0.0 -1 -1\n", "bad recording, "},
      {"clock 1\n0 0 0.0 0.0 -1\n", "bad recording, 0 0 0.0 0.0 -1"},
      {"clock 1\n0 0 0 0 -1 -1 0 0 0\n", "bad recording, 0 0 0 0 -1 -1 0 0 0"},
      {"clock 1\n0 0 0 0 -1 -1 0 0 0 0 0\n", "bad recording, 0 0 0 0 -1 -1 0 0 0 0 0"},
      {"clock 1\n0 100000000 0 0 -1 -1\n", "bad recording, 0 100000000 0 0 -1 -1"},
      {"clock 1\n0 0x1 0 0 -1 -1\n", "bad recording, 0 0x1 0 0 -1 -1"},
      {"clock 1\n-1 0 0 0 -1 -1\n", "bad recording, -1 0 0 0 -1 -1"},
      {"clock 1\n0 0 0 0 +-1 -1\n", "bad recording, 0 0 0 0 +-1 -1"},
      {"clock 1\n0 0 0 0 2147483648 -1\n", "bad recording, 0 0 0 0 2147483648 -1"},
      {"clock 1\n0 0 0.5x 0 -1 -1\r\n", "bad recording, 0 0 0.5x 0 -1 -1"},
      {"clock 1\n0 0 0 0 -1 -1\n1 g 0 0 -1 -1", "bad recording, 1 g 0 0 -1 -1"},
  };
  for (const auto& c : cases) {
    const auto read = read_text(scratch, c.text);
    // An ASSERT, because the lines below take the error, which a successful read does not have.
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
    // A line that is not UTF-8 gives the same kind, so the message is what tells the two apart.
    EXPECT_EQ(read.error().kind, IoError::Kind::invalid_data) << c.text;
  }
}

// Lines of 80 and 81 characters test the limit from both sides: the first is quoted whole, the
// second is cut and gets the dots. Each line here is a single field, which is why it is refused.
TEST(InputReplayOpen, ALongBadLineIsQuotedAsItsFirstEightyCharacters) {
  const ScratchFolder scratch;
  // Two bytes in UTF-8, so the 80 characters kept are 160 bytes; a cut after 80 bytes would show
  // only 40 of them.
  const std::string e_acute = "\xc3\xa9";
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += e_acute;
  const struct {
    std::string line;
    std::string quoted;
  } cases[] = {
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::string(80, 'x') + "..."},
      {std::string(50'000'000, '7'), std::string(80, '7') + "..."},
      {accented, accented.substr(0, 160) + "..."},
  };
  for (const auto& c : cases) {
    const auto read = read_text(scratch, "clock 1\n" + c.line + "\n");
    // The size names the case, since the line itself can be 50 million characters long.
    ASSERT_FALSE(read.has_value()) << c.line.size();
    EXPECT_EQ(read.error().message, "bad recording, " + c.quoted) << c.line.size();
  }
}

// A clock line with nothing after it is a complete recording. The prefix holds one space and the
// rest is trimmed, so a second space, a tab or "\r" does no harm; the last case is 2^64 - 1, the
// largest clock, on a line without "\n".
TEST(InputReplayOpen, TheClockLineAloneReplaysNothingFromAZeroInput) {
  const ScratchFolder scratch;
  const struct {
    const char* text;
    std::uint64_t clock;
  } cases[] = {
      {"clock 3912345678901\n", 3912345678901},
      {"clock +5\n", 5},
      {"clock 5 \n", 5},
      {"clock  5\t\r\n", 5},
      {"clock 18446744073709551615", 18446744073709551615u},
  };
  for (const auto& c : cases) {
    const auto read = read_text(scratch, c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
    EXPECT_EQ(read->clock_ms, c.clock) << c.text;
    EXPECT_TRUE(read->entries.empty()) << c.text;
    // Reading sets neither the position nor the current input, so both keep the initial values of
    // the struct.
    EXPECT_EQ(read->position, 0u);
    EXPECT_EQ(read->current, input::ConsoleInput{});
  }
}

// The lines have 6, 8, 10 and 10 fields. The first leaves tilt and C-stick at 0, the second only
// the C-stick; the third mixes tabs and spaces, also at its ends, and the last has no line end.
TEST(InputReplayOpen, LinesOfSixEightAndTenFieldsReadAsInputsInFileOrder) {
  const ScratchFolder scratch;
  const auto read = read_text(scratch,
                              "clock 9\r\n"
                              "0 0 0.0 0.0 -1 -1\r\n"
                              "+7 FFFFFFFF -0.5 1 5 -1 0.25 +1e-2\r\n"
                              " 3\t+a  1e16 0.0 319 239 1 2 3 -4.5  \r\n"
                              "3 0 NaN inf -7 8 -inf 0 0 0");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->clock_ms, 9u);
  ASSERT_EQ(read->entries.size(), 4u);
  const auto& e = read->entries;
  EXPECT_EQ(e[0].frame, 0u);
  // The points keep the low 16 bits of -1, unused while not touched.
  EXPECT_EQ(e[0].input, (input::ConsoleInput{.touch_x = 65535, .touch_y = 65535}));

  EXPECT_EQ(e[1].frame, 7u);
  // The sign of touch x alone decides whether the screen is touched: x is 5, so the touch is
  // active although y is -1, kept as 65535.
  EXPECT_EQ(e[1].input, (input::ConsoleInput{.buttons = 4294967295u,
                                             .circle_x = -0.5f,
                                             .circle_y = 1.0f,
                                             .tilt_x = 0.25f,
                                             .tilt_y = 0.01f,
                                             .touch_active = 1,
                                             .touch_x = 5,
                                             .touch_y = 65535}));

  EXPECT_EQ(e[2].frame, 3u);  // not checked for order
  EXPECT_EQ(e[2].input, (input::ConsoleInput{.buttons = 10,
                                             .circle_x = 1e16f,
                                             .cstick_x = 3.0f,
                                             .cstick_y = -4.5f,
                                             .tilt_x = 1.0f,
                                             .tilt_y = 2.0f,
                                             .touch_active = 1,
                                             .touch_x = 319,
                                             .touch_y = 239}));

  // A NaN equals nothing, itself included, so this entry is checked field by field and not as a
  // whole input.
  EXPECT_TRUE(std::isnan(e[3].input.circle_x));
  EXPECT_EQ(e[3].input.circle_y, std::numeric_limits<float>::infinity());
  EXPECT_EQ(e[3].input.tilt_x, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(e[3].input.touch_active, 0);
  // The low 16 bits of -7: 65536 - 7 = 65529, with the touch inactive because x is negative.
  EXPECT_EQ(e[3].input.touch_x, 65529);
  EXPECT_EQ(e[3].input.touch_y, 8);
}

TEST(InputReplayOpen, TheFilesOwnErrorsPassThroughAndALineThatIsNotUtf8IsInvalidData) {
  const ScratchFolder scratch;
  const auto missing = InputReplay::open(scratch.path() / "none.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), system_io_error(ENOENT));
  EXPECT_EQ(missing.error().message, std::strerror(ENOENT));

  // On Linux a folder can be opened for reading and fails only at the first read, so this error
  // comes out of fill, not out of BufferedReader::open.
  const auto folder = InputReplay::open(scratch.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), system_io_error(EISDIR));

  // The byte FF occurs nowhere in UTF-8. The line reader refuses the line before its fields are
  // parsed, so the message is not one about a bad recording.
  const auto not_utf8 = read_text(scratch, "clock 1\n0 0 0.0 0.0 -1 -1 \xFF\n");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().kind, IoError::Kind::invalid_data);
  EXPECT_EQ(not_utf8.error().message.find("bad recording"), std::string::npos);
}

TEST(ReadLineTrimmed, LinesEndAtLineFeedsAcrossTheBuffersEdges) {
  // A line longer than the read buffer, one "\r" before "\n" dropped, a lone "\r" kept.
  const std::string long_line(READ_BUFFER_SIZE * 2 + 5, 'x');
  // From the file this takes three full or partial buffers: 6 bytes stand before the long line of
  // 16389, so 8186 of its bytes come with the first read, 8192 with the second and 11 with the
  // third.
  const std::string text = "a\r\n\r\r\n" + long_line + "\n\nlast\r";
  // The reader only views these bytes, so the text has to stay alive while it is read.
  BufferedReader reader(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::vector<std::string> lines;
  for (;;) {
    auto line = read_line_trimmed(reader);
    ASSERT_TRUE(line.has_value());
    // The outer result tells an error from success, the inner optional tells a line from the end
    // of the input; an empty line is still a line.
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "\r", long_line, "", "last\r"}));

  const ScratchFolder scratch;
  const auto path = scratch.path() / "long.txt";
  std::ofstream(path, std::ios::binary) << text;
  auto file = BufferedReader::open(path);
  ASSERT_TRUE(file.has_value());
  std::vector<std::string> from_file;
  // An error would end this loop just as the end of the input does; the comparison below shows the
  // lines lost that way.
  while (auto line = read_line_trimmed(*file)) {
    if (!*line) break;
    from_file.push_back(**line);
  }
  EXPECT_EQ(from_file, lines);
}

}  // namespace
}  // namespace velmor::core::replay
