/*
 * Checks that the function hints decode to the right addresses and that only the matching release
 * receives them. The encode helper is the decoder's inverse: both start from 0x40000 and count in
 * words of four bytes, so a change to either rule must be made on both sides. One test varies
 * title, hash and release against a fixed four-number list, one sends generated addresses through
 * encode and back, and one feeds in wrapping, cut and empty data.
 */
#include "qel-common/src/hints/builtin_hints.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "velmor-base/src/leb128.hpp"

namespace qel::hints {
namespace {

constexpr std::uint64_t REAL_HASH = 0xD6E028C6175A2B07;
constexpr std::uint64_t TEST_HASH = 0x0123456789ABCDEF;
const SupportedRelease TEST_RELEASE{.title_id = PORT_TITLE_ID, .code_hash = TEST_HASH};

// The deltas of ascending multiples of 4, the first from 0x40000 words.
std::vector<std::uint8_t> encode(const std::vector<std::uint32_t>& addresses) {
  velmor::base::Leb128Writer writer;
  std::uint32_t value = 0x40000;
  for (const std::uint32_t address : addresses) {
    // The first address 0x0010004C is word 0x40013, so 0x13 is written. The next, 0x00100050, is
    // word 0x40014 and gives 1.
    writer.uleb(address / 4 - value);
    value = address / 4;
  }
  return writer.take();
}

TEST(BuiltinHints, OnlyTheReleaseGetsTheList) {
  const std::vector<std::uint8_t> list = {0x13, 0x01, 0x01, 0x01};
  struct Case {
    const char* what;
    std::uint64_t title;
    std::uint64_t hash;
    SupportedRelease release;
    std::size_t entries;
  };
  // Each refused row differs from the first in one argument, so a failure points at the check that
  // let it through.
  const Case cases[] = {
      {"the release", PORT_TITLE_ID, TEST_HASH, TEST_RELEASE, 4},
      {"another hash", PORT_TITLE_ID, TEST_HASH + 1, TEST_RELEASE, 0},
      {"another title", 0x00040000000F7F00, TEST_HASH, TEST_RELEASE, 0},
      {"a release without a hash", PORT_TITLE_ID, TEST_HASH, SupportedRelease{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtin_function_hints(c.title, c.hash, c.release, list).size(), c.entries) << c.what;
  }
  // The program carries no list: nothing even for the real key.
  EXPECT_TRUE(stored_function_hints().empty());
  EXPECT_TRUE(builtin_function_hints(PORT_TITLE_ID, REAL_HASH).empty());
  // The release is made from the same title and hash as the key, so the empty result comes from
  // the stored list and not from a mismatch.
  EXPECT_TRUE(builtin_function_hints(PORT_TITLE_ID, REAL_HASH,
                                     {.title_id = PORT_TITLE_ID, .code_hash = REAL_HASH},
                                     stored_function_hints())
                  .empty());
}

TEST(BuiltinHints, DecodesWhatWasEncoded) {
  EXPECT_EQ(decode_function_hints(std::vector<std::uint8_t>{0x13, 0x01, 0x01, 0x01}),
            (std::vector<std::uint32_t>{0x0010004C, 0x00100050, 0x00100054, 0x00100058}));

  // The fixed seed repeats the same run. A thousand steps of at most 160,000 bytes stay far below
  // 32 bits, so nothing wraps here, and steps up to 40,000 words cover numbers of one to three
  // bytes.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> step(1, 40'000);
  std::vector<std::uint32_t> addresses;
  std::uint32_t address = 0x00100000;
  for (int i = 0; i < 1000; ++i) {
    address += 4 * step(random);
    addresses.push_back(address);
  }
  EXPECT_EQ(decode_function_hints(encode(addresses)), addresses);
}

TEST(BuiltinHints, TheRunningValueWrapsAndACutNumberIsDropped) {
  // 0x40000 + 0xFFFC0001 wraps to 1: the entry is 4; then 0x3FFFFFFF more gives 0x40000000,
  // whose times four wraps to 0.
  velmor::base::Leb128Writer writer;
  writer.uleb(0xFFFC0001);
  writer.uleb(0x3FFFFFFF);
  EXPECT_EQ(decode_function_hints(writer.bytes()), (std::vector<std::uint32_t>{4, 0}));

  // A last number whose continuation bit runs off the end.
  std::vector<std::uint8_t> cut = {0x13, 0x01, 0x80, 0x81};
  EXPECT_EQ(decode_function_hints(cut), (std::vector<std::uint32_t>{0x0010004C, 0x00100050}));
  EXPECT_TRUE(decode_function_hints({}).empty());
}

}  // namespace
}  // namespace qel::hints
