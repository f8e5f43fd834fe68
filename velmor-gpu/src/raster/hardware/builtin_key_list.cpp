// The built-in key list: none is shipped, so the first run of the game builds its pipelines
// as it meets them.
#include "velmor-gpu/src/raster/hardware/builtin_key_list.hpp"

namespace velmor::gpu::raster::hardware {

std::span<const std::uint8_t> builtin_key_records() {
  return {};
}

}  // namespace velmor::gpu::raster::hardware
