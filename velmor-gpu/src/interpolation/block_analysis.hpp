// Runs of three uniforms read as the rows of an affine matrix: those that move as a rigid
// transform are interpolated freely, others are left out or make the draw refused.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-gpu/src/interpolation/interpolation.hpp"

namespace velmor::gpu::interpolation {

enum class BlockMark : std::uint8_t { None, Accepted, Skipped };

struct BlockMarks {
  std::array<BlockMark, shader::FLOAT_UNIFORMS> marks{};
  bool refused = false;
};

// `previous_delta` is the partner's own change one frame earlier.
[[nodiscard]] BlockMarks analyse_blocks(const Uniforms& previous, const Uniforms& current,
                                        const Uniforms& previous_delta, const FeedMasks& masks);

}  // namespace velmor::gpu::interpolation
