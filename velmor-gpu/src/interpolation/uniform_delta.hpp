// One uniform's change between two frames, applied as base + delta x t.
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

}  // namespace velmor::gpu::interpolation
