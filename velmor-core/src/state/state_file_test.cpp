// Tests of the save-state file's header checks, in the order a load reports them, and of its
// compressed blocks.
#include "velmor-core/src/state/state_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::state {
namespace {

using Buffer = std::vector<std::uint8_t>;

constexpr std::uint64_t TITLE = 0x0004000000055D00;

Buffer text_bytes(std::string_view s) {
  return Buffer(s.begin(), s.end());
}

// Shifts the bytes out by hand instead of calling base::store_le, so the expected files do not
// depend on the helper that the code under test uses.
void append_le32(Buffer& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_le64(Buffer& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A header with the given version text and title.
Buffer header(std::string_view version, std::uint64_t title) {
  // The magic is spelled out, not taken from STATE_MAGIC, so a changed constant shows up as a
  // failing test.
  Buffer out = text_bytes("VELMORST");
  append_le32(out, static_cast<std::uint32_t>(version.size()));
  out.insert(out.end(), version.begin(), version.end());
  append_le64(out, title);
  return out;
}

TEST(StateHeader, RefusalsComeInTheLoadsOrder) {
  const std::string ends_early = "the state ends early";
  struct Case {
    std::string what;
    Buffer file;
    std::string error;
  };
  std::vector<Case> cases;
  // Every proper prefix of the magic, from the empty file to seven bytes, is too short to be
  // compared.
  for (std::size_t n = 0; n < 8; ++n) {
    cases.push_back(
        {"prefix of " + std::to_string(n), text_bytes(std::string("VELMORST", n)), ends_early});
  }
  // One byte short of the magic: the early end is reported although the content is wrong too.
  cases.push_back({"garbage of 7", text_bytes("xxxxxxx"), ends_early});
  // Exactly eight bytes, the shortest file whose magic is compared.
  cases.push_back({"wrong magic", text_bytes("VELMORSX"), "it is not a saved state"});
  cases.push_back(
      {"wrong magic, long", text_bytes("velmorst0000000000000000"), "it is not a saved state"});
  cases.push_back({"the magic alone", text_bytes("VELMORST"), ends_early});
  // Nine bytes: the magic and one of the four bytes of the version length.
  cases.push_back({"a cut length", text_bytes("VELMORST\x06"), ends_early});
  {
    // 8 + 4 + 8 = 20 bytes, so only 8 follow the length field. Adding the length to an offset in
    // 32 bits could wrap; comparing it with the rest does not.
    Buffer huge = text_bytes("VELMORST");
    append_le32(huge, 0xFFFFFFFF);
    append_le64(huge, TITLE);
    cases.push_back({"version length 0xFFFFFFFF in 20 bytes", huge, ends_early});
  }
  {
    // The length promises six characters and five follow.
    Buffer cut = text_bytes("VELMORST");
    append_le32(cut, 6);
    cut.insert(cut.end(), {'0', '.', '2', '.', '2'});
    cases.push_back({"version text cut", cut, ends_early});
  }
  // The version is compared whole, so one extra space is enough to refuse it, and the message
  // shows the space before the comma.
  cases.push_back({"a trailing space", header("0.2.29 ", TITLE),
                   "it was saved by Velmor 0.2.29 , and this is 0.2.29"});
  cases.push_back({"another digit", header("0.2.28", TITLE),
                   "it was saved by Velmor 0.2.28, and this is 0.2.29"});
  cases.push_back({"no version", header("", TITLE), "it was saved by Velmor , and this is 0.2.29"});
  // The byte 0xFF is not valid UTF-8 and appears in the message as U+FFFD, the bytes EF BF BD.
  cases.push_back({"invalid UTF-8", header("0.2.\xFF", TITLE),
                   "it was saved by Velmor 0.2.\xEF\xBF\xBD, and this is 0.2.29"});
  {
    // 25 bytes: the version passes and the cursor stands at 18 with seven bytes left, one too few
    // for the title ID.
    Buffer cut = header("0.2.29", TITLE);
    cut.resize(cut.size() - 1);
    cases.push_back({"title cut", cut, ends_early});
  }
  cases.push_back({"another game", header("0.2.29", TITLE + 1), "it was saved from another game"});
  for (const auto& c : cases) {
    const auto cursor = read_state_header(c.file, TITLE);
    ASSERT_FALSE(cursor) << c.what;
    EXPECT_EQ(cursor.error(), c.error) << c.what;
  }
  // Another game is refused before any block is read: the blocks here would not read.
  Buffer other = header("0.2.29", TITLE + 1);
  append_le64(other, 3);
  EXPECT_EQ(read_state_header(other, TITLE).error(), "it was saved from another game");
}

TEST(StateHeader, TheWrittenHeaderReadsAndTheCursorStandsAtTheFirstBlock) {
  Buffer file;
  put_state_header(file, TITLE);
  EXPECT_EQ(file, header("0.2.29", TITLE));
  // Stands for the start of a first block, so the test sees the cursor stop right after the
  // header's 26 bytes instead of at the end of the file.
  file.push_back(0xAB);
  const auto cursor = read_state_header(file, TITLE);
  ASSERT_TRUE(cursor) << cursor.error();
  EXPECT_EQ(cursor->position, 26u);
  EXPECT_EQ(cursor->left(), 1u);
}

TEST(StateBlocks, FiveBlocksReadBackAndWhatFollowsIsIgnored) {
  const Buffer record = text_bytes("the record, and the record again, and the record");
  // Four blocks of very different sizes and contents, 1 MiB of zeros down to 4 bytes; with the
  // record they make the five of a state file.
  const Buffer memories[] = {Buffer(1 << 20, 0), Buffer(6 << 10, 0x11), Buffer(512, 0x22),
                             text_bytes("wram")};
  Buffer file;
  put_state_header(file, TITLE);
  ASSERT_TRUE(put_compressed(file, record));
  for (const auto& m : memories) ASSERT_TRUE(put_compressed(file, m));
  const std::size_t end = file.size();
  // Bytes after the fifth block, which must neither disturb the reads nor move the final position.
  file.insert(file.end(), {1, 2, 3});

  auto cursor = read_state_header(file, TITLE);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(read_compressed_block(*cursor), record);
  for (const auto& m : memories) EXPECT_EQ(read_compressed_block(*cursor), m);
  EXPECT_EQ(cursor->position, end);
}

TEST(StateBlocks, ABlockWritesItsLengthsBeforeTheLz4Block) {
  // One byte is there already, which shows that the block is appended and the buffer not replaced.
  Buffer out{0xEE};
  ASSERT_TRUE(put_compressed(out, text_bytes("hello")));
  // m = 4 + the LZ4 block ("hello" as one literal run of 6 bytes), s = 5.
  const Buffer expected{0xEE, 10, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0x50, 'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(out, expected);
}

TEST(StateBlocks, BrokenBlocksFailWithTheLoadsTextsAndLeaveTheCursor) {
  const std::string ends_early = "the state ends early";
  // Takes m and s as given, even where they contradict the payload, to build blocks put_compressed
  // would not write.
  auto block = [](std::uint64_t m, std::uint32_t s, const Buffer& payload) {
    Buffer out;
    append_le64(out, m);
    append_le32(out, s);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  };
  struct Case {
    const char* what;
    Buffer bytes;
    std::string error;
  };
  // Worked cases: m = 11 is one more than the 4 + 6 bytes present; m = 4 leaves an empty LZ4
  // block; the token 0x10 is one literal followed by a match, whose offset is 0; and five literals
  // do not fit an s of 4.
  const Case cases[] = {
      {"nothing left", {}, ends_early},
      {"seven bytes left", Buffer(7, 0), ends_early},
      {"m past the end", block(11, 5, {0x50, 'h', 'e', 'l', 'l', 'o'}), ends_early},
      {"m at the largest u64", block(~std::uint64_t{0}, 5, {}), ends_early},
      {"m of 3",
       [] {
         // Built by hand, since the helper writes all four bytes of s, and here only three bytes
         // follow m.
         Buffer b;
         append_le64(b, 3);
         b.insert(b.end(), {0, 0, 0});
         return b;
       }(),
       "a part of the state is damaged, expected another byte, found none"},
      {"m of 4", block(4, 0, {}),
       "a part of the state is damaged, expected another byte, found none"},
      {"offset 0", block(8, 10, {0x10, 'a', 0, 0}),
       "a part of the state is damaged, 0 is not a valid match offset"},
      {"past s", block(10, 4, {0x50, 'h', 'e', 'l', 'l', 'o'}),
       "a part of the state is damaged, provided output is too small for the decompressed data, "
       "actual 4, expected 5"},
  };
  for (const auto& c : cases) {
    // Two bytes stand before the block and the cursor starts at 2, so reading from the start of
    // the file instead of the cursor would show, as would a cursor reset to 0.
    Buffer file{9, 9};
    file.insert(file.end(), c.bytes.begin(), c.bytes.end());
    StateCursor cursor{file, 2};
    const auto out = read_compressed_block(cursor);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what;
    EXPECT_EQ(cursor.position, 2u) << c.what;
  }

  // A block that decodes to fewer bytes than s is a shorter result.
  const Buffer shorter = block(10, 4096, {0x50, 'h', 'e', 'l', 'l', 'o'});
  // s allows 4096 bytes and the block holds 5. The cursor still moves by 8 + m = 18 bytes, to the
  // end of the buffer.
  StateCursor cursor{shorter, 0};
  EXPECT_EQ(read_compressed_block(cursor), text_bytes("hello"));
  EXPECT_EQ(cursor.position, shorter.size());
}

}  // namespace
}  // namespace velmor::core::state
