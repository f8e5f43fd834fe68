// Tests of the LZ4 block decoder's refusals and texts, and of round trips through liblz4.
#include "velmor-core/src/state/lz4_block.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmor::core::state {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Turns a case's expected text into bytes, so that it can be compared whole with the decoder's
// output.
Buffer lz4_bytes(std::string_view s) {
  return Buffer(s.begin(), s.end());
}

TEST(Lz4Block, DecodesWhatItShouldAndRefusesTheRestWithItsTexts) {
  const std::string expected_byte = "expected another byte, found none";
  // A refused case keeps its error text in `result`, so one table covers both outcomes and `ok`
  // says which one is meant.
  struct Case {
    const char* what;
    Buffer block;
    std::uint32_t size;
    std::string result;  // the bytes, or the error text
    bool ok;
  };
  // A sequence starts with a token: the high four bits count the literals, and the low four plus 4
  // give the match length. A little-endian two-byte offset follows the literals. So 0x10, 'a',
  // 0x01, 0x00 is one literal and a match of 4 at distance 1, which makes "aaaaa".
  const Case cases[] = {
      {"empty block", {}, 100, expected_byte, false},
      {"literals only", {0x50, 'h', 'e', 'l', 'l', 'o'}, 5, "hello", true},
      {"literals shorter than s", {0x50, 'h', 'e', 'l', 'l', 'o'}, 10, "hello", true},
      {"literals past s",
       {0x50, 'h', 'e', 'l', 'l', 'o'},
       4,
       "provided output is too small for the decompressed data, actual 4, expected 5",
       false},
      {"cut literal", {0x50, 'h', 'e'}, 5, "literal is out of bounds of the input", false},
      {"literal length extension missing", {0xF0}, 100, expected_byte, false},
      {"literal length extension cut after 255", {0xF0, 0xFF}, 1000, expected_byte, false},
      {"extended literal run",
       [] {
         // A literal nibble of 15 calls for an extension byte: 15 + 1 = 16 literals.
         Buffer b{0xF0, 0x01};
         for (int i = 0; i < 16; ++i) b.push_back('x');
         return b;
       }(),
       16, std::string(16, 'x'), true},
      {"offset 0", {0x10, 'a', 0x00, 0x00}, 10, "0 is not a valid match offset", false},
      {"offset past the output",
       {0x10, 'a', 0x02, 0x00},
       10,
       "the offset to copy is not contained in the decompressed buffer",
       false},
      {"offset cut", {0x10, 'a', 0x01}, 10, expected_byte, false},
      {"block ends after a match", {0x10, 'a', 0x01, 0x00}, 5, "aaaaa", true},
      {"match past s",
       {0x10, 'a', 0x01, 0x00},
       4,
       "provided output is too small for the decompressed data, actual 4, expected 5",
       false},
      {"match length extension missing", {0x1F, 'a', 0x01, 0x00}, 100, expected_byte, false},
      {"extended match", {0x1F, 'a', 0x01, 0x00, 0x02}, 100, std::string(22, 'a'), true},
      {"overlapping match of period 2", {0x22, 'a', 'b', 0x02, 0x00}, 100, "abababab", true},
      {"a match and then literals", {0x10, 'a', 0x01, 0x00, 0x20, 'b', 'c'}, 7, "aaaaabc", true},
      {"a far match",
       [] {
         // 15 + 10 = 25 literals, 'a' to 'y'. The low nibble 1 is a match of 5, whose offset of 25
         // reaches back to the first byte and yields "abcde"; the last token adds one literal, 31
         // bytes in all.
         Buffer b{0xF1, 0x0A};
         for (int i = 0; i < 25; ++i) b.push_back(static_cast<std::uint8_t>('a' + i));
         b.insert(b.end(), {25, 0x00, 0x10, '!'});
         return b;
       }(),
       100, "abcdefghijklmnopqrstuvwxyabcde!", true},
  };
  for (const auto& c : cases) {
    const auto out = lz4_decompress_block(c.block, c.size);
    // Has to stop the test on a mismatch, as the branches below read the value or the error
    // without asking again.
    ASSERT_EQ(out.has_value(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(*out, lz4_bytes(c.result)) << c.what;
    } else {
      EXPECT_EQ(out.error(), c.result) << c.what;
    }
  }
}

// The declared size is close to 4 GiB, while the six-byte block may leave a capacity of at most
// 256 * 6 + 64 = 1600 bytes.
TEST(Lz4Block, AHugeDeclaredSizeReservesOnlyWhatTheBlockCanYield) {
  const Buffer block{0x50, 'h', 'e', 'l', 'l', 'o'};
  const auto out = lz4_decompress_block(block, 0xFFFFFFFF);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, lz4_bytes("hello"));
  EXPECT_LE(out->capacity(), 256u * block.size() + 64);
}

TEST(Lz4Block, BlocksThatLiblz4WritesDecodeToTheirData) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(0x1234);
  Buffer random(1 << 20);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  // Long runs of a period that is no power of two, with a changed byte now and then.
  Buffer pattern(std::size_t{128} << 20);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The product repeats every 4093 bytes, and the shifted index adds one more for each 4 MiB,
    // from 0 up to 31 at the end.
    pattern[i] = static_cast<std::uint8_t>((i % 4093) * 7 + (i >> 22));
  }
  const std::pair<const char*, Buffer> inputs[] = {
      {"nothing", {}},
      {"one byte", {0x42}},
      {"zeros", Buffer(1 << 20, 0)},
      {"random", random},
      {"128 MiB of a pattern", std::move(pattern)},
  };
  for (const auto& [what, data] : inputs) {
    // Empty data must still give a block of at least one byte, since the decoder refuses an empty
    // one.
    const auto block = lz4_compress_block(data);
    ASSERT_TRUE(block) << what;
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto out = lz4_decompress_block(*block, size);
    ASSERT_TRUE(out) << what << ": " << out.error();
    // Compared inside EXPECT_TRUE, so a mismatch reports the input's name and not the contents of
    // two large buffers.
    EXPECT_TRUE(*out == data) << what;
  }
}

}  // namespace
}  // namespace velmor::core::state
