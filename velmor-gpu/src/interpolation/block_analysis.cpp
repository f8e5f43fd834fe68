// The matrix blocks of a paired draw.
#include "velmor-gpu/src/interpolation/block_analysis.hpp"

namespace velmor::gpu::interpolation {

BlockMarks analyse_blocks(const Uniforms& /*previous*/, const Uniforms& /*current*/,
                          const Uniforms& /*previous_delta*/, const FeedMasks& /*masks*/) {
  return {};
}

}  // namespace velmor::gpu::interpolation
