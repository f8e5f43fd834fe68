// One shader register for all lanes of a batch: each component a vector of LANES floats.
#pragma once

#include <array>
#include <cstddef>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader::batch {

inline constexpr std::size_t LANES = 8;

using Lanes = std::array<float, LANES>;

// Component-major: all x values, then all y values, and so on; lane i at position i. A plain
// `Wide w;` is left unset (scratch registers are written before they are read); `Wide{}` is zero.
struct Wide {
  alignas(32) std::array<Lanes, 4> c;
};

inline constexpr Wide ZERO{};

[[nodiscard]] inline Wide splat(const Vec4& v) {
  Wide w{};
  for (std::size_t k = 0; k < 4; ++k) w.c[k].fill(v[k]);
  return w;
}

}  // namespace velmor::gpu::shader::batch
