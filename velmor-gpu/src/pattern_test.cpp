// Memory fills against a plain byte loop over every short length, alignment and width, and the
// skip of ranges that already hold the pattern.
#include "velmor-gpu/src/pattern.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace velmor::gpu {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool holds_by_bytes(std::span<const std::uint8_t> range, std::span<const std::uint8_t> pattern) {
  for (std::size_t i = 0; i < range.size() && !pattern.empty(); ++i) {
    if (range[i] != pattern[i % pattern.size()]) return false;
  }
  return true;
}

void fill_by_bytes(std::span<std::uint8_t> range, std::span<const std::uint8_t> pattern) {
  for (std::size_t i = 0; i < range.size() && !pattern.empty(); ++i) {
    range[i] = pattern[i % pattern.size()];
  }
}

// A buffer with guard bytes around the range, the range starting at an address of the given
// alignment modulo 8.
struct Buffer {
  Buffer(std::size_t length, std::size_t alignment) : bytes(length + 64, 0xC5) {
    const auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
    offset = 16 + (alignment + 8 - base % 8) % 8;
    n = length;
  }
  std::span<std::uint8_t> range() { return {bytes.data() + offset, n}; }
  Bytes bytes;
  std::size_t offset = 0;
  std::size_t n = 0;
};

TEST(Pattern, MatchesAByteLoopOverLengthsAlignmentsAndWidths) {
  std::mt19937 rng(3);
  for (std::size_t width = 1; width <= 4; ++width) {
    for (const bool zero : {false, true}) {
      Bytes pattern(width);
      for (auto& b : pattern) b = zero ? 0 : static_cast<std::uint8_t>(rng() | 1);
      for (std::size_t n = 0; n <= 64; ++n) {
        for (std::size_t align = 0; align < 8; ++align) {
          SCOPED_TRACE(::testing::Message() << "width " << width << " zero " << zero << " n " << n
                                            << " align " << align);
          // Starting contents: random, already the pattern, or the pattern but for one byte.
          for (int start = 0; start < 3; ++start) {
            Buffer buffer(n, align);
            auto range = buffer.range();
            if (start == 0) {
              for (auto& b : range) b = static_cast<std::uint8_t>(rng());
            } else {
              fill_by_bytes(range, pattern);
              if (start == 2 && n > 0) range[rng() % n] ^= 0x40;
            }
            ASSERT_EQ(holds_pattern(range, pattern), holds_by_bytes(range, pattern));
            Bytes want = buffer.bytes;
            fill_by_bytes(std::span(want).subspan(buffer.offset, n), pattern);
            fill_pattern(range, pattern);
            ASSERT_EQ(buffer.bytes, want);  // guard bytes included
            ASSERT_TRUE(holds_pattern(range, pattern));
          }
        }
      }
    }
  }
}

TEST(Pattern, HoldsPatternFindsADifferenceAnywhere) {
  for (std::size_t width = 1; width <= 4; ++width) {
    const Bytes pattern = {0x11, 0x22, 0x33, 0x44};
    const auto p = std::span(pattern).first(width);
    for (std::size_t n = 17; n <= 80; n += 7) {
      for (std::size_t align = 0; align < 8; ++align) {
        Buffer buffer(n, align);
        fill_by_bytes(buffer.range(), p);
        for (std::size_t at = 0; at < n; ++at) {
          buffer.range()[at] ^= 1;
          ASSERT_FALSE(holds_pattern(buffer.range(), p)) << width << " " << n << " " << at;
          buffer.range()[at] ^= 1;
        }
        ASSERT_TRUE(holds_pattern(buffer.range(), p));
      }
    }
  }
}

TEST(Pattern, LongRangesThroughTheWordAndBlockPaths) {
  // 2- and 4-byte patterns at awkward addresses copy 3072-byte blocks; the others write words.
  for (std::size_t width = 1; width <= 4; ++width) {
    for (std::size_t align = 0; align < 8; ++align) {
      const Bytes all = {0x11, 0x22, 0x33, 0x44};
      const Bytes pattern(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(width));
      Buffer buffer(10'000 + align, align);
      Bytes want = buffer.bytes;
      fill_by_bytes(std::span(want).subspan(buffer.offset, buffer.n), pattern);
      fill_pattern(buffer.range(), pattern);
      ASSERT_EQ(buffer.bytes, want) << width << " " << align;
    }
  }
}

TEST(Pattern, EdgeCases) {
  // A 3-byte pattern over 100 bytes from an odd address.
  Buffer odd(100, 1);
  const Bytes three = {0x11, 0x22, 0x33};
  fill_pattern(odd.range(), three);
  EXPECT_EQ(odd.range()[99], 0x11);
  EXPECT_EQ(odd.range()[98], 0x33);
  // The final partial repetition is compared too.
  Buffer twenty(20, 0);
  fill_by_bytes(twenty.range(), three);
  EXPECT_TRUE(holds_pattern(twenty.range(), three));
  twenty.range()[19] = 0x33;
  EXPECT_FALSE(holds_pattern(twenty.range(), three));
  // An empty pattern writes nothing and every range holds it.
  Buffer empty(32, 0);
  fill_pattern(empty.range(), {});
  EXPECT_EQ(empty.range()[0], 0xC5);
  EXPECT_TRUE(holds_pattern(empty.range(), {}));
  EXPECT_TRUE(holds_pattern({}, three));
}

// The skip is seen through a read-only page: a fill that wrote anything would fault.
TEST(Pattern, ARangeOf17BytesHoldingThePatternIsNotWritten) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* bytes = static_cast<std::uint8_t*>(mem);
  const Bytes two = {0xAB, 0xCD};
  fill_by_bytes({bytes + 1, 200}, two);
  ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
  fill_pattern({bytes + 1, 17}, two);
  fill_pattern({bytes + 1, 200}, two);
  // Ranges under 17 bytes and all-zero patterns are written without a look.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fill_pattern({bytes + 1, 16}, two), "");
  const Bytes zero = {0, 0};
  EXPECT_DEATH(fill_pattern({bytes + 300, 200}, zero), "");
  munmap(mem, page);
}

}  // namespace
}  // namespace velmor::gpu
