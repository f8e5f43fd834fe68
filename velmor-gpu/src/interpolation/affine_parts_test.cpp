// Reading three uniform rows as an affine matrix: which readings are usable, and columns
// against rows.
#include "velmor-gpu/src/interpolation/affine_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmor::gpu::interpolation {
namespace {

using Rows = std::array<shader::Vec4, 3>;

// Rows of a linear part (row-major) with a translation.
Rows rows_of(const Matrix3& m, const Vector3& t = {}) {
  // The translation goes into w, where read_affine looks for it.
  return {shader::Vec4{m[0], m[1], m[2], t[0]}, shader::Vec4{m[3], m[4], m[5], t[1]},
          shader::Vec4{m[6], m[7], m[8], t[2]}};
}

Matrix3 turn_z(float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 180.0F;
  return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
}

// Row-major product a x b. A diagonal on the right scales the columns of the other factor, and one
// on the left scales its rows; the column and row test relies on this.
Matrix3 times(const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      for (std::size_t k = 0; k < 3; ++k) out[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    }
  }
  return out;
}

Matrix3 diagonal(float x, float y, float z) {
  return {x, 0, 0, 0, y, 0, 0, 0, z};
}

// Pins the limits from both sides: an anisotropy of 10 passes and 10.01 fails, a shear of 0.4 has
// an error of about 0.37 and passes, and one of 0.6 has about 0.51 and fails.
TEST(AffineParts, Readings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    Rows rows;
    bool usable;
    // 0 means the value is not compared, as for refused cases and the usable shear, whose
    // anisotropy is not exactly 1.
    float anisotropy;
  };
  const Case cases[] = {
      {"a rotation", rows_of(turn_z(30), {1, 2, 3}), true, 1.0F},
      {"anisotropy 10", rows_of(diagonal(1, 1, 10)), true, 10.0F},
      {"anisotropy 10.01", rows_of(diagonal(1, 1, 10.01F)), false, 0},
      {"a shear within error 0.45", rows_of({1, 0.4F, 0, 0, 1, 0, 0, 0, 1}), true, 0},
      {"a shear past error 0.45", rows_of({1, 0.6F, 0, 0, 1, 0, 0, 0, 1}), false, 0},
      {"a zero column", rows_of(diagonal(1, 0, 1)), false, 0},
      {"an axis of 1e-4", rows_of(diagonal(1, 1e-4F, 1)), false, 0},
      {"a NaN translation", rows_of(turn_z(30), {0, nan, 0}), false, 0},
      {"an infinite translation",
       rows_of(turn_z(30), {std::numeric_limits<float>::infinity(), 0, 0}), false, 0},
      {"a NaN in the linear part", rows_of({nan, 0, 0, 0, 1, 0, 0, 0, 1}), false, 0},
  };
  for (const Case& c : cases) {
    const auto read = read_affine(c.rows);
    // An assertion, because the check below dereferences the result.
    ASSERT_EQ(read.has_value(), c.usable) << c.name;
    if (read && c.anisotropy != 0) {
      EXPECT_NEAR(read->anisotropy, c.anisotropy, 1e-5) << c.name;
    }
  }
  // A pure rotation has orthogonal rows and columns, so whichever reading wins must give back the
  // same matrix.
  const auto turned = read_affine(rows_of(turn_z(30), {1, 2, 3}));
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->translation, (Vector3{1, 2, 3}));
  EXPECT_LT(turned->error, 1e-6F);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(turned->rotation[k], turn_z(30)[k], 1e-6) << k;
}

// Scaling one axis by 2 at 45 degrees leaves the other reading with a cosine of 1.5 / 2.5 = 0.6.
// That is past the 0.45 limit, so only one reading is usable in each half and the choice does not
// come down to comparing errors.
TEST(AffineParts, ColumnsUnlessTheRowsAreNearerOrthogonal) {
  // Scaled after the turn: the columns are orthogonal, the rows are not.
  const auto columns = read_affine(rows_of(times(turn_z(45), diagonal(1, 2, 1))));
  ASSERT_TRUE(columns);
  // The scale of 2 sits on axis 1 in both halves, since the diagonal scales column 1 here and row
  // 1 below.
  EXPECT_NEAR(columns->scales[1], 2.0F, 1e-6);
  EXPECT_LT(columns->error, 1e-6F);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(columns->rotation[k], turn_z(45)[k], 1e-6) << k;
  // Scaled before it: the rows are the orthogonal axes.
  const auto rows = read_affine(rows_of(times(diagonal(1, 2, 1), turn_z(45))));
  ASSERT_TRUE(rows);
  EXPECT_NEAR(rows->scales[1], 2.0F, 1e-6);
  EXPECT_LT(rows->error, 1e-6F);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(rows->rotation[k], turn_z(45)[k], 1e-6) << k;
}

// The larger error and the larger anisotropy come from different sides: the shear has an error of
// about 0.29 and an anisotropy near 1.04, the stretched matrix 0 and 3.
TEST(AffineParts, APairFailsWithEitherSideAndReportsTheLarger) {
  const Rows shear = rows_of({1, 0.3F, 0, 0, 1, 0, 0, 0, 1});
  const Rows stretched = rows_of(diagonal(1, 3, 1));
  const auto pair = read_affine_pair(shear, stretched);
  ASSERT_TRUE(pair);
  // Exact equality holds because the pair copies one side's value without further arithmetic.
  EXPECT_EQ(pair->error, pair->previous.error);
  EXPECT_GT(pair->error, 0.2F);
  EXPECT_EQ(pair->anisotropy, 3.0F);
  // The zero column is tried on each side in turn, since either unreadable frame must fail the
  // pair.
  EXPECT_FALSE(read_affine_pair(shear, rows_of(diagonal(1, 0, 1))));
  EXPECT_FALSE(read_affine_pair(rows_of(diagonal(1, 0, 1)), stretched));
}

}  // namespace
}  // namespace velmor::gpu::interpolation
