// The eviction rules over plain cache records.
#include "velmor-vulkan/src/renderer/evictions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmor::vulkan::renderer {
namespace {

struct Entry {
  std::uint64_t last_used = 0;
};

// What a submission with the new serial evicts from a map under one age rule; the scan of the
// texture caches runs only at multiples of 64.
struct Ring {
  std::map<int, Entry> textures;
  std::map<int, Entry> pending;
  std::vector<int> dropped;

  void submitted(std::uint64_t serial) {
    const auto drop = [&](const Entry& e) { dropped.push_back(static_cast<int>(e.last_used)); };
    if (texture_scan_due(serial)) evict_unused(textures, serial, TEXTURE_UNUSED_BATCHES, drop);
    evict_unused(pending, serial, PENDING_PICTURE_UNUSED_BATCHES, drop);
  }
};

// A texture used at S survives the scan at S + 600 and goes at the first multiple of 64 after
// it; a pending picture used at S goes at S + 121.
TEST(Evictions, ByAge) {
  constexpr std::uint64_t S = 40;  // S + 600 is a multiple of 64
  Ring ring;
  ring.textures[1] = {S};
  ring.textures[2] = {S + 100};
  ring.pending[3] = {S};
  for (std::uint64_t serial = S + 1; serial <= S + 600; ++serial) ring.submitted(serial);
  EXPECT_EQ(ring.textures.size(), 2U);
  EXPECT_TRUE(ring.pending.empty());
  EXPECT_EQ(ring.dropped, std::vector<int>{static_cast<int>(S)});
  for (std::uint64_t serial = S + 601; serial < S + 664; ++serial) ring.submitted(serial);
  EXPECT_EQ(ring.textures.size(), 2U);
  ring.submitted(S + 664);
  EXPECT_EQ(ring.textures.size(), 1U);
  EXPECT_EQ(ring.textures.count(2), 1U);

  Ring pending;
  pending.pending[1] = {S};
  pending.submitted(S + 120);
  EXPECT_EQ(pending.pending.size(), 1U);
  pending.submitted(S + 121);
  EXPECT_TRUE(pending.pending.empty());
  // A use in the current batch is never old.
  EXPECT_FALSE(unused_for_more_than(5, 700, 600));
}

// Pictures on the GPU: nothing at exactly seven eighths of a budget; just above, the oldest go
// until three quarters, never one used within 60 batches.
TEST(Evictions, PicturesOverBudget) {
  constexpr std::uint64_t SERIAL = 1000;
  const PictureBudget budget{.bytes = 800, .entries = 1000};  // 7/8: 700 bytes; 3/4: 600
  std::vector<PictureUse<std::string>> uses{
      {SERIAL - 100, "b", 50},      {SERIAL - 100, "a", 50}, {SERIAL - 500, "c", 50},
      {SERIAL - 60, "recent", 400}, {SERIAL - 61, "d", 50},  {SERIAL - 200, "e", 50},
  };
  struct Case {
    std::uint64_t bytes_held;
    std::uint64_t entries_held;
    std::vector<std::string> evicted;
  };
  const std::vector<Case> cases{
      {700, 6, {}},
      {701, 6, {"c", "e", "a"}},              // down to 551 bytes
      {690, 876, {"c", "e", "a", "b", "d"}},  // 7/8 of 1000 is 875; 3/4 is 750, not reached
      {2000, 6, {"c", "e", "a", "b", "d"}},   // the recent one stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes_held);
    EXPECT_EQ(pictures_to_evict(uses, c.bytes_held, c.entries_held, budget, SERIAL), c.evicted);
  }
  // The budgets are divided before they are multiplied: of 31 bytes 7/8 is 21 (not 27) and
  // 3/4 is 21 (not 23).
  for (auto& u : uses) u.bytes = 1;
  EXPECT_EQ(pictures_to_evict(uses, 22, 6, {.bytes = 31, .entries = 1000}, SERIAL),
            std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace velmor::vulkan::renderer
