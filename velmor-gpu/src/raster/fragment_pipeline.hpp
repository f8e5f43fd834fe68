// The per-fragment pipeline: the stage the tile rasteriser runs for every covered pixel. Early
// depth test, texturing, lighting, combiners, alpha test, fog, stencil and depth with their
// updates, then blend or logic operation, channel mask and colour write.
#pragma once

#include <cstdint>

#include "velmor-gpu/src/raster/fragment.hpp"
#include "velmor-gpu/src/raster/fragment_state.hpp"

namespace velmor::gpu::raster {

// A comparison of the depth, alpha and stencil tests; the fragment's value stands on the left.
// Functions above 7 pass.
[[nodiscard]] constexpr bool compare(std::uint8_t func, std::uint32_t fragment,
                                     std::uint32_t stored) {
  switch (func) {
    case 0:
      return false;
    case 2:
      return fragment == stored;
    case 3:
      return fragment != stored;
    case 4:
      return fragment < stored;
    case 5:
      return fragment <= stored;
    case 6:
      return fragment > stored;
    case 7:
      return fragment >= stored;
    default:
      return true;
  }
}

// The new stencil value of operation `op` on the old value.
[[nodiscard]] std::uint8_t stencil_op(std::uint8_t op, std::uint8_t old, std::uint8_t ref);

// The depth as the buffer stores it: 16 bits for 2-byte buffers, else 24.
[[nodiscard]] std::uint32_t quantised_depth(float depth, std::uint32_t bytes);

// One fragment through every stage; the state is shared read-only by all bands.
void shade_fragment(const FragmentState& state, const Fragment& f, TileRows* color, TileRows* depth,
                    FragmentCounters& counters);

struct FragmentPipeline {
  const FragmentState* state = nullptr;

  void operator()(const Fragment& f, TileRows* color, TileRows* depth,
                  FragmentCounters& counters) const {
    shade_fragment(*state, f, color, depth, counters);
  }
};

}  // namespace velmor::gpu::raster
