// Reading uniform rows as an affine matrix.
#include "velmor-gpu/src/interpolation/affine_parts.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::gpu::interpolation {
namespace {

// Splits a 3 x 4 matrix into unit axes, their lengths and a translation. The linear part is read
// twice, once with its columns as axes and once with its rows, and the usable reading with the
// smaller error is kept. A pair needs both frames to be readable and carries the worse figures of
// the two.
constexpr float SHORTEST_AXIS = 1e-4F;
constexpr float MAX_ANISOTROPY = 10.0F;
constexpr float MAX_ERROR = 0.45F;

// One reading: axis a is column a (by_rows false) or row a of the linear part.
std::optional<AffineParts> reading(std::span<const shader::Vec4, 3> rows, bool by_rows) {
  const auto entry = [&](std::size_t axis, std::size_t k) {
    return by_rows ? rows[axis][k] : rows[k][axis];
  };
  AffineParts p;
  for (std::size_t a = 0; a < 3; ++a) {
    float sum = 0.0F;
    for (std::size_t k = 0; k < 3; ++k) sum += entry(a, k) * entry(a, k);
    const float length = std::sqrt(sum);
    // A length of exactly 1e-4 is refused too. This keeps the division below from meeting zero,
    // and NaN or overflowing entries end here as a non-finite length.
    if (!std::isfinite(length) || !(length > SHORTEST_AXIS)) return std::nullopt;
    p.scales[a] = length;
    for (std::size_t k = 0; k < 3; ++k) {
      const float v = entry(a, k) / length;
      // Row-major: column a of the rotation holds column axis a, row a holds row axis a.
      if (by_rows) {
        p.rotation[3 * a + k] = v;
      } else {
        p.rotation[3 * k + a] = v;
      }
    }
  }
  const auto axis = [&](std::size_t a, std::size_t k) {
    return by_rows ? p.rotation[3 * a + k] : p.rotation[3 * k + a];
  };
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = a + 1; b < 3; ++b) {
      float dot = 0.0F;
      for (std::size_t k = 0; k < 3; ++k) dot += axis(a, k) * axis(b, k);
      // The axes have unit length, so the dot product is the cosine between them: 0 when
      // orthogonal, 1 when parallel.
      p.error = std::max(p.error, std::fabs(dot));
    }
  }
  const auto [low, high] = std::minmax({p.scales[0], p.scales[1], p.scales[2]});
  p.anisotropy = high / low;
  // Both limits are inclusive, and the negated form would also refuse a NaN.
  if (!(p.anisotropy <= MAX_ANISOTROPY) || !(p.error <= MAX_ERROR)) return std::nullopt;
  for (std::size_t r = 0; r < 3; ++r) p.translation[r] = rows[r][3];
  return p;
}

}  // namespace

std::optional<AffineParts> read_affine(std::span<const shader::Vec4, 3> rows) {
  for (const shader::Vec4& row : rows) {
    // Checked here because the readings look only at x, y and z.
    if (!std::isfinite(row[3])) return std::nullopt;
  }
  auto columns = reading(rows, false);
  auto by_rows = reading(rows, true);
  // On a tie the columns win. A shear of 0.4 gives 0.4 / sqrt(1.16), about 0.37, either way and so
  // is read by columns.
  if (columns && by_rows) return columns->error > by_rows->error ? by_rows : columns;
  return columns ? columns : by_rows;
}

// Each frame picks its own reading, so one may be read by columns and the other by rows.
std::optional<AffinePair> read_affine_pair(std::span<const shader::Vec4, 3> previous,
                                           std::span<const shader::Vec4, 3> current) {
  auto p = read_affine(previous);
  if (!p) return std::nullopt;
  auto c = read_affine(current);
  if (!c) return std::nullopt;
  return AffinePair{*p, *c, std::max(p->error, c->error), std::max(p->anisotropy, c->anisotropy)};
}

}  // namespace velmor::gpu::interpolation
