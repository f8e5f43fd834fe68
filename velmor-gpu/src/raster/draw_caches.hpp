// The remembered keys of the software rasteriser's caches: the state last seen by each. A key
// at its initial value makes the next draw recompute the cached value.
#pragma once

#include <cstdint>

namespace velmor::gpu::raster {

inline constexpr std::uint64_t KEY_UNSEEN = ~std::uint64_t{0};

struct DrawCaches {
  std::uint64_t fragment_state = KEY_UNSEEN;
  std::uint64_t texture_state = KEY_UNSEEN;
  std::uint64_t output_map = KEY_UNSEEN;

  void reset() { *this = DrawCaches{}; }
  friend bool operator==(const DrawCaches&, const DrawCaches&) = default;
};

}  // namespace velmor::gpu::raster
