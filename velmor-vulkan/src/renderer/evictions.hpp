// When the texture caches let go of entries: each entry carries the serial of the batch that
// last used it, and the submissions evict by age and, for pack pictures on the GPU, by budget.
#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace velmor::vulkan::renderer {

// Uploaded textures and the two texture caches: scanned once every 64 submissions.
inline constexpr std::uint64_t TEXTURE_SCAN_EVERY = 64;
inline constexpr std::uint64_t TEXTURE_UNUSED_BATCHES = 600;
inline constexpr std::uint64_t PENDING_PICTURE_UNUSED_BATCHES = 120;
// Pictures on the GPU used this recently stay however far the budget is exceeded.
inline constexpr std::uint64_t PICTURE_RECENT_BATCHES = 60;

[[nodiscard]] constexpr bool unused_for_more_than(std::uint64_t serial, std::uint64_t last_used,
                                                  std::uint64_t batches) {
  return serial > last_used && serial - last_used > batches;
}

[[nodiscard]] constexpr bool texture_scan_due(std::uint64_t serial) {
  return serial % TEXTURE_SCAN_EVERY == 0;
}

// Removes the entries (of a map whose values have `last_used`) unused for more than `batches`,
// each handed to `drop` first, which destroys what it holds.
template <class Map, class Drop>
void evict_unused(Map& entries, std::uint64_t serial, std::uint64_t batches, Drop drop) {
  for (auto at = entries.begin(); at != entries.end();) {
    if (unused_for_more_than(serial, at->second.last_used, batches)) {
      drop(at->second);
      at = entries.erase(at);
    } else {
      ++at;
    }
  }
}

struct PictureBudget {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

template <class Key>
struct PictureUse {
  std::uint64_t last_used = 0;
  Key key{};
  std::uint64_t bytes = 0;
};

// Over seven eighths of either budget (divided first): the pictures to evict, oldest first
// (ties by key) among those unused for more than 60 batches, until both are down to three
// quarters or the candidates run out.
template <class Key>
[[nodiscard]] std::vector<Key> pictures_to_evict(std::vector<PictureUse<Key>> uses,
                                                 std::uint64_t bytes_held,
                                                 std::uint64_t entries_held, PictureBudget budget,
                                                 std::uint64_t serial) {
  if (bytes_held <= budget.bytes / 8 * 7 && entries_held <= budget.entries / 8 * 7) return {};
  std::erase_if(uses, [&](const PictureUse<Key>& u) {
    return !unused_for_more_than(serial, u.last_used, PICTURE_RECENT_BATCHES);
  });
  std::ranges::sort(uses, [](const PictureUse<Key>& a, const PictureUse<Key>& b) {
    return std::tie(a.last_used, a.key) < std::tie(b.last_used, b.key);
  });
  std::vector<Key> evicted;
  for (const auto& u : uses) {
    if (bytes_held <= budget.bytes / 4 * 3 && entries_held <= budget.entries / 4 * 3) break;
    evicted.push_back(u.key);
    bytes_held -= std::min(bytes_held, u.bytes);
    --entries_held;
  }
  return evicted;
}

}  // namespace velmor::vulkan::renderer
