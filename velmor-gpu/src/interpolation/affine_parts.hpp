// Three uniforms read as the rows of a 3 x 4 affine matrix (x, y, z the linear part, w the
// translation): a rotation, its scales and translation, and how far from a rigid transform the
// linear part is.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::interpolation {

using Matrix3 = std::array<float, 9>;  // row-major
using Vector3 = std::array<float, 3>;

struct AffineParts {
  Matrix3 rotation{};
  Vector3 scales{};
  Vector3 translation{};
  float error = 0.0F;       // the largest |cos| between two normalised axes
  float anisotropy = 0.0F;  // the largest scale over the smallest

  [[nodiscard]] float mean_scale() const { return (scales[0] + scales[1] + scales[2]) / 3.0F; }
};

// The axes are the columns, or the rows when they are nearer orthogonal; none when the
// translation is not finite or neither reading has finite axes longer than 1e-4, an anisotropy
// of at most 10 and an error of at most 0.45.
[[nodiscard]] std::optional<AffineParts> read_affine(std::span<const shader::Vec4, 3> rows);

struct AffinePair {
  AffineParts previous;
  AffineParts current;
  float error = 0.0F;  // the larger of the two
  float anisotropy = 0.0F;
};

[[nodiscard]] std::optional<AffinePair> read_affine_pair(std::span<const shader::Vec4, 3> previous,
                                                         std::span<const shader::Vec4, 3> current);

}  // namespace velmor::gpu::interpolation
