// The record of draws seen lately, keyed by their corner hash: it decides which repeated draws
// are worth a full draw-state fingerprint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace velmor::gpu::raster {

struct SeenDraw {
  std::uint8_t hold = 0;   // sightings left that are fingerprinted after a hit
  std::uint8_t count = 0;  // sightings, wrapping at 256
};

using RecentDraws = std::unordered_map<std::uint64_t, SeenDraw>;

// The record is emptied once it holds more than this many draws.
inline constexpr std::size_t RECENT_DRAWS_KEPT = 4096;

// Counts a sighting: true for a new key, and for a known one while it holds on after a hit or
// on the first three of every 32 sightings.
bool seen_draws_bump(RecentDraws& draws, std::uint64_t key);

// After a lookup: a hit holds a known key on for three sightings, a miss wears the hold down. A
// missing key is not added.
void recent_draws_touch(RecentDraws& draws, std::uint64_t key, bool found);

}  // namespace velmor::gpu::raster
