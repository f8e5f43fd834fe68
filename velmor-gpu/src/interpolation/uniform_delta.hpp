// One uniform's change between two frames, applied as base + delta x t: a 36-byte item, kept
// with a recorded draw and handed back to the frame interpolator.
#pragma once

#include <cstdint>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::interpolation {

struct UniformDelta {
  shader::Vec4 base{};
  std::uint8_t index = 0;  // 0-95
  shader::Vec4 delta{};

  friend bool operator==(const UniformDelta&, const UniformDelta&) = default;
};
static_assert(sizeof(UniformDelta) == 36);

}  // namespace velmor::gpu::interpolation
