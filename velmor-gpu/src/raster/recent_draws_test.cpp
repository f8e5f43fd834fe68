// The seen-draw record: which sightings of a repeated draw are fingerprinted, the hold a hit
// gives, and the bound on its size.
#include "velmor-gpu/src/raster/recent_draws.hpp"

#include <gtest/gtest.h>

namespace velmor::gpu::raster {
namespace {

TEST(SeenDrawsBump, FirstThreeOfEveryThirtyTwoSightings) {
  RecentDraws draws;
  for (int count = 1; count <= 66; ++count) {
    SCOPED_TRACE(count);
    const bool expected = count == 1 || count % 32 < 3;
    EXPECT_EQ(seen_draws_bump(draws, 7), expected);
  }
  // The count wraps at 256: sighting 257 counts 1 again.
  for (int count = 67; count <= 256; ++count) (void)seen_draws_bump(draws, 7);
  EXPECT_EQ(draws.at(7).count, 0u);
  EXPECT_TRUE(seen_draws_bump(draws, 7));
  EXPECT_EQ(draws.at(7).count, 1u);
}

TEST(RecentDrawsTouch, AHitHoldsTheDrawForThreeMoreMisses) {
  RecentDraws draws;
  for (int i = 0; i < 3; ++i) (void)seen_draws_bump(draws, 1);  // count 3: not asked for
  recent_draws_touch(draws, 1, true);
  EXPECT_EQ(draws.at(1).hold, 3u);
  std::vector<bool> asked;
  for (int i = 0; i < 5; ++i) {
    asked.push_back(seen_draws_bump(draws, 1));
    recent_draws_touch(draws, 1, false);
  }
  EXPECT_EQ(asked, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(draws.at(1).hold, 0u);  // not below zero
}

TEST(RecentDrawsTouch, MissingKeysAreNotAddedAndAFullRecordEmpties) {
  RecentDraws draws;
  recent_draws_touch(draws, 5, true);
  EXPECT_TRUE(draws.empty());
  for (std::uint64_t k = 0; k < RECENT_DRAWS_KEPT; ++k) (void)seen_draws_bump(draws, k);
  recent_draws_touch(draws, 0, true);
  EXPECT_EQ(draws.size(), RECENT_DRAWS_KEPT);
  (void)seen_draws_bump(draws, RECENT_DRAWS_KEPT);
  recent_draws_touch(draws, 12345, false);
  EXPECT_TRUE(draws.empty());
}

}  // namespace
}  // namespace velmor::gpu::raster
