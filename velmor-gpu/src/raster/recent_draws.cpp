/*
 * Rations the fingerprinting of repeated draws: the bump counts a sighting and answers whether to
 * fingerprint it, and the touch after the lookup turns the hit or miss into the hold that the next
 * bump reads.
 */
#include "velmor-gpu/src/raster/recent_draws.hpp"

namespace velmor::gpu::raster {

bool seen_draws_bump(RecentDraws& draws, std::uint64_t key) {
  const auto [at, fresh] = draws.try_emplace(key, SeenDraw{0, 1});
  if (fresh) return true;
  SeenDraw& seen = at->second;
  seen.count = static_cast<std::uint8_t>(seen.count + 1);
  return seen.hold != 0 || seen.count % 32 < 3;
}

void recent_draws_touch(RecentDraws& draws, std::uint64_t key, bool found) {
  if (const auto at = draws.find(key); at != draws.end()) {
    SeenDraw& seen = at->second;
    if (found) {
      seen.hold = 3;
    } else if (seen.hold != 0) {
      --seen.hold;
    }
  }
  // Clearing drops holds and counts too, so a draw's next sighting counts as new.
  if (draws.size() > RECENT_DRAWS_KEPT) draws.clear();
}

}  // namespace velmor::gpu::raster
