// Command-list words read a piece at a time: what a list holds at the ends of the memory that
// holds it, and a buffer that stays one piece whatever the guest asks.
#include "velmor-gpu/src/command_words.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace command_words_test {

namespace mem = velmor::memory;

constexpr std::uint32_t HEAP = 0x14000000;

// Every word of a list, taken a command's worth at a time, and the largest the buffer grew.
struct ReadBack {
  std::vector<std::uint32_t> words;
  std::size_t capacity = 0;
  std::uint64_t fetched = 0;
};

ReadBack read_all(mem::GuestMemory& memory, std::uint32_t physical, std::uint32_t size) {
  std::vector<std::uint32_t> buffer;
  CommandWordReader reader(memory, HEAP, buffer, command_fetch_budget(memory));
  reader.start(physical, size);
  ReadBack out;
  while (reader.remaining() > 0) {
    const auto words = reader.next(COMMAND_WORDS_MAX);
    out.words.insert(out.words.end(), words.begin(), words.end());
    out.capacity = std::max(out.capacity, buffer.capacity());
    reader.advance(words.size());
  }
  out.fetched = reader.fetched();
  return out;
}

TEST(CommandWords, ASixByteListYieldsOneWord) {
  mem::GuestMemory memory{0, 0x4000000};
  memory.physical().write(mem::VRAM_BASE, std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(read_all(memory, mem::VRAM_BASE, 6).words, std::vector<std::uint32_t>{0x04030201});
  EXPECT_TRUE(read_all(memory, mem::VRAM_BASE, 3).words.empty());
}

TEST(CommandWords, AGuestSizedListEndsWithTheMemoryThatHoldsIt) {
  mem::GuestMemory memory{0, 0x4000000};
  memory.map(0x10000000, 0x20000000, 0x2000, mem::PERM_READ | mem::PERM_WRITE,
             mem::MemoryKind::Private);
  memory.write_u32(0x10001FFC, 0xABCD);
  // Nearly 4 GiB asked for: read up to the last mapped page.
  const ReadBack mapped = read_all(memory, 0x10000000, 0xFFFFFFFC);
  ASSERT_EQ(mapped.words.size(), 0x800u);
  EXPECT_EQ(mapped.words.back(), 0xABCDu);
  // Nothing mapped at all: no words, and the pages looked over count.
  const ReadBack unmapped = read_all(memory, 0x30000000, 0xFFFFFFFC);
  EXPECT_TRUE(unmapped.words.empty());
  EXPECT_EQ(unmapped.fetched, memory.physical().fcram().size() / 4);
}

TEST(CommandWords, ListAcrossVramsEndReadsZeros) {
  mem::GuestMemory memory{0, 0x4000000};
  memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
             mem::MemoryKind::Io);
  const std::uint32_t last = mem::VRAM_SIZE - 8;
  memory.write_u32(0x1F000000 + last, 0x11);
  memory.write_u32(0x1F000000 + last + 4, 0x22);
  const ReadBack out = read_all(memory, mem::VRAM_BASE + last, 16);
  // The words past the end read nothing; the list ends where memory does.
  ASSERT_GE(out.words.size(), 2u);
  EXPECT_EQ(out.words[0], 0x11u);
  EXPECT_EQ(out.words[1], 0x22u);
  for (std::size_t k = 2; k < out.words.size(); ++k) EXPECT_EQ(out.words[k], 0u);
}

// A whole VRAM of words, read from its backing and page by page through an unmapped start:
// every word arrives in order, through a buffer of one piece and one command.
TEST(CommandWords, ALargeListIsReadInBoundedPieces) {
  mem::GuestMemory memory{0, 0x4000000};
  auto vram = memory.physical().vram();
  for (std::uint32_t k = 0; k < mem::VRAM_SIZE / 4; ++k) {
    for (std::uint32_t b = 0; b < 4; ++b) vram[4 * k + b] = static_cast<std::uint8_t>(k >> (8 * b));
  }
  memory.map(0x10001000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ, mem::MemoryKind::Io);
  struct Case {
    const char* what;
    std::uint32_t physical, size;
    std::uint32_t first_word;  // the word the first mapped byte holds
    std::size_t leading_zeros;
  };
  for (const Case c : {Case{"backing", mem::VRAM_BASE, mem::VRAM_SIZE, 0, 0},
                       Case{"pages", 0x10000000, mem::VRAM_SIZE + 0x1000, 0, 0x400}}) {
    SCOPED_TRACE(c.what);
    const ReadBack out = read_all(memory, c.physical, c.size);
    ASSERT_EQ(out.words.size(), c.size / 4);
    for (std::size_t k = 0; k < c.leading_zeros; ++k) ASSERT_EQ(out.words[k], 0u) << k;
    for (std::size_t k = c.leading_zeros; k < out.words.size(); ++k) {
      ASSERT_EQ(out.words[k], c.first_word + (k - c.leading_zeros)) << k;
    }
    EXPECT_LE(out.capacity, COMMAND_PIECE_WORDS + COMMAND_WORDS_MAX);
    EXPECT_EQ(out.fetched, c.size / 4);
  }
}

// The budget ends a read that would pass it; what was read before stays.
TEST(CommandWords, TheFetchBudgetEndsTheRead) {
  mem::GuestMemory memory{0, 0x4000000};
  std::vector<std::uint32_t> buffer;
  CommandWordReader reader(memory, HEAP, buffer, 3000);
  std::uint64_t delivered = 0;
  for (int list = 0; list < 4 && !reader.over_budget(); ++list) {
    reader.start(mem::VRAM_BASE, mem::VRAM_SIZE);
    while (reader.remaining() > 0) {
      const auto words = reader.next(COMMAND_WORDS_MAX);
      if (words.empty()) break;
      delivered += words.size();
      reader.advance(words.size());
    }
  }
  EXPECT_TRUE(reader.over_budget());
  EXPECT_EQ(reader.fetched(), 3000u);
  EXPECT_EQ(delivered, 3000u);
}

}  // namespace command_words_test
}  // namespace velmor::gpu
