// Dedupe of indexed draws: first-seen order, the stamp buffers' growth and the generation wrap.
#include "velmor-gpu/src/raster/dedupe.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::gpu::raster {
namespace {

std::vector<std::uint8_t> wide_indices(const std::vector<std::uint16_t>& indices) {
  std::vector<std::uint8_t> out;
  for (const std::uint16_t i : indices) {
    // Low byte first, the order dedupe_indices reads.
    out.push_back(static_cast<std::uint8_t>(i));
    out.push_back(static_cast<std::uint8_t>(i >> 8));
  }
  return out;
}

TEST(Dedupe, UniqueListInFirstSeenOrderAndPositions) {
  ArrayDrawScratch s;
  EXPECT_EQ(dedupe_indices(s, wide_indices({7, 3, 7, 9, 3, 3}), true), 9u);
  EXPECT_EQ(s.unique, (std::vector<std::uint32_t>{7, 3, 9}));
  // Index 7 takes slot 0, 3 takes slot 1 and 9 takes slot 2; repeats give the slot of their first
  // appearance.
  EXPECT_EQ(s.positions, (std::vector<std::uint64_t>{0, 1, 0, 2, 1, 1}));
  // The next draw starts afresh, without clearing the stamps.
  EXPECT_EQ(dedupe_indices(s, std::vector<std::uint8_t>{3, 4, 3}, false), 4u);
  EXPECT_EQ(s.unique, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(s.positions, (std::vector<std::uint64_t>{0, 1, 0}));
  // The generation rises once per draw. Index 3 still carried stamp 1 from the first draw, which
  // did not count in the second.
  EXPECT_EQ(s.generation, 2u);
}

TEST(Dedupe, OneIndexThreeHundredTimes) {
  ArrayDrawScratch s;
  (void)dedupe_indices(s, wide_indices(std::vector<std::uint16_t>(300, 1234)), true);
  EXPECT_EQ(s.unique, (std::vector<std::uint32_t>{1234}));
  EXPECT_EQ(s.positions, std::vector<std::uint64_t>(300, 0));
}

TEST(Dedupe, StampBuffersGrowOnlyPastTheirEnd) {
  ArrayDrawScratch s;
  (void)dedupe_indices(s, std::vector<std::uint8_t>{255, 0, 128}, false);
  EXPECT_EQ(s.stamps.size(), INITIAL_STAMPS);  // 8-bit indices never grow them
  (void)dedupe_indices(s, wide_indices({4095}), true);
  EXPECT_EQ(s.stamps.size(), INITIAL_STAMPS);
  (void)dedupe_indices(s, wide_indices({40000}), true);
  // Doubling 4096 gives only 8192, so the index plus one decides.
  EXPECT_EQ(s.stamps.size(), 40001u);
  EXPECT_EQ(s.slots.size(), 40001u);
  (void)dedupe_indices(s, wide_indices({40001, 12}), true);
  // Valid indices ended at 40000, so 40001 is one past the end. Doubling to 80002 beats 40002.
  EXPECT_EQ(s.stamps.size(), 80002u);
  EXPECT_EQ(s.unique, (std::vector<std::uint32_t>{40001, 12}));
  // Doubling wins over the index when it is larger.
  ArrayDrawScratch fresh;
  (void)dedupe_indices(fresh, wide_indices({5000}), true);
  EXPECT_EQ(fresh.stamps.size(), 2 * INITIAL_STAMPS);
}

TEST(Dedupe, GenerationWrapZeroesTheStamps) {
  ArrayDrawScratch s;
  (void)dedupe_indices(s, std::vector<std::uint8_t>{5}, false);
  // A stamp left with the value the wrapped generation restarts at.
  s.stamps[6] = 1;
  // The next draw's increment wraps to 0, which forces the stamps to be zeroed and the count to
  // restart at 1.
  s.generation = 0xFFFFFFFF;
  (void)dedupe_indices(s, std::vector<std::uint8_t>{6, 5, 6}, false);
  EXPECT_EQ(s.generation, 1u);
  // Without the zeroing, the stamp of 1 left on index 6 would match the restarted generation, and
  // 6 would be missing from the unique list.
  EXPECT_EQ(s.unique, (std::vector<std::uint32_t>{6, 5}));
  EXPECT_EQ(s.positions, (std::vector<std::uint64_t>{0, 1, 0}));
}

TEST(Dedupe, SequentialDrawsHaveNoPositions) {
  ArrayDrawScratch s;
  // Leftovers of an earlier indexed draw, which a sequential draw has to clear.
  s.positions = {1, 2};
  EXPECT_EQ(sequential_vertices(s, 10, 3), 12u);
  EXPECT_EQ(s.unique, (std::vector<std::uint32_t>{10, 11, 12}));
  EXPECT_TRUE(s.positions.empty());
}

TEST(Dedupe, RebasedIndices) {
  // The value already present must survive, since both functions append to the list.
  std::vector<std::uint32_t> out = {99};
  extend_indices_u16_rebased(wide_indices({300, 302, 301}), 300, out);
  extend_indices_u8_rebased(std::vector<std::uint8_t>{5, 7}, 5, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{99, 0, 2, 1, 0, 2}));
}

}  // namespace
}  // namespace velmor::gpu::raster
