// Choosing a draw's partner in the previous frame.
#include "velmor-gpu/src/interpolation/partner.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::gpu::interpolation {

// One NaN term makes the whole sum NaN, so a single test at the end is enough. Infinity still
// orders against finite distances, where NaN would fail each comparison.
float uniform_distance(const Uniforms& a, const Uniforms& b, const FeedMasks& masks) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < masks.compared_count; ++i) {
    const std::size_t u = masks.compared[i];
    for (std::size_t c = 0; c < 4; ++c) sum += std::fabs(a[u][c] - b[u][c]);
  }
  return std::isnan(sum) ? std::numeric_limits<float>::infinity() : sum;
}

std::optional<std::size_t> choose_partner(const DrawHistory& previous, std::size_t k,
                                          const Uniforms& current, const FeedMasks& masks) {
  const std::size_t n = previous.snapshots.size();
  std::size_t first = 0;
  std::size_t end = n;
  if (n >= WIDE_HISTORY) {
    // The test keeps the unsigned subtraction from wrapping. With 40 draws, k = 20 searches [4,
    // 36) and k = 0 searches [0, 16); k = 60 gives 44 to 40, an empty window.
    first = k > SEARCH_REACH ? k - SEARCH_REACH : 0;
    end = std::min(k + SEARCH_REACH, n);
  }
  const auto untaken = [&](std::size_t i) {
    return i >= previous.taken.size() || previous.taken[i] == 0;
  };
  std::optional<std::size_t> best;
  float best_distance = 0.0F;
  const auto consider = [&](std::size_t i) {
    const float d = uniform_distance(previous.snapshots[i], current, masks);
    // The first candidate is accepted even at infinity; after that only a strictly smaller
    // distance wins, so ties keep the earlier one.
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  };
  if (k < n && untaken(k)) {
    consider(k);
    if (best_distance == 0.0F) return best;
  }
  for (std::size_t i = first; i < end; ++i) {
    if (i != k && untaken(i)) consider(i);
  }
  return best;
}

}  // namespace velmor::gpu::interpolation
