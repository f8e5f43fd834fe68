/* Floating-point guest kernels: single and double arithmetic that the VFP build runs with VFP
   instructions and the other builds with the compiler's soft-float calls. Only +, -, *, / and
   conversions, all exactly rounded in round-to-nearest, so every build and the host agree bit for
   bit. The values stay clear of subnormals, infinities and NaNs. */
#include "float_helpers.h"
#include "kernels.h"

static uint32_t double_fold(double d) {
  union {
    double d;
    uint64_t u;
  } v = {d};
  return (uint32_t)v.u ^ (uint32_t)(v.u >> 32) * 31u;
}

static float vec_a[256];
static float vec_b[256];

/* Single precision: dot products, a biquad filter, a Horner polynomial with divisions, and
   conversions to integers. */
uint32_t guest_float_single(void) {
  uint32_t seed = 4242;
  for (int i = 0; i < 256; ++i) {
    vec_a[i] = unit_float(&seed);
    vec_b[i] = unit_float(&seed) * 4.0f + 0.5f;
  }
  uint32_t fold = 0;
  for (int round = 0; round < 4; ++round) {
    float dot = 0.0f;
    for (int i = 0; i < 256; ++i) dot += vec_a[i] * vec_b[i];
    fold = fold * 33u + float_bits(dot);

    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;
    for (int i = 0; i < 256; ++i) {
      const float x = vec_a[i];
      const float y = 0.2929f * x + 0.5858f * x1 + 0.2929f * x2 + 0.3f * y1 - 0.1716f * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      vec_a[i] = y;
    }
    fold = fold * 33u + float_bits(y1);

    for (int i = 0; i < 256; ++i) {
      const float t = vec_b[i];
      const float p = ((0.125f * t - 0.5f) * t + 1.25f) * t - 3.0f;
      vec_b[i] = p / (t * t + 1.0f) + t * 0.5f;
      fold += (uint32_t)(int32_t)(vec_b[i] * 1000.0f);
    }
    fold = fold * 33u + float_bits(vec_b[round * 37]);
  }
  return fold;
}

static double mat_a[12][12];
static double mat_b[12][12];
static double mat_c[12][12];

/* Double precision: matrix products fed back into themselves, normalised by their largest
   element, and Newton square roots of the diagonal. */
uint32_t guest_float_double(void) {
  uint32_t seed = 99;
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      mat_a[i][j] = (double)unit_float(&seed) + (i == j ? 2.0 : 0.0);
      mat_b[i][j] = (double)unit_float(&seed) * 0.5;
    }
  }
  uint32_t fold = 0;
  for (int round = 0; round < 3; ++round) {
    double largest = 1.0;
    for (int i = 0; i < 12; ++i) {
      for (int j = 0; j < 12; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 12; ++k) sum += mat_a[i][k] * mat_b[k][j];
        mat_c[i][j] = sum;
        const double magnitude = sum < 0.0 ? -sum : sum;
        if (magnitude > largest) largest = magnitude;
      }
    }
    for (int i = 0; i < 12; ++i) {
      for (int j = 0; j < 12; ++j) mat_b[i][j] = mat_c[i][j] / largest;
    }
    for (int i = 0; i < 12; ++i) {
      const double a = mat_c[i][i] * mat_c[i][i] + 1.0;
      double x = a > 1.0 ? a : 1.0;
      for (int n = 0; n < 8; ++n) x = 0.5 * (x + a / x);
      fold = fold * 37u + double_fold(x);
    }
    fold = fold * 37u + double_fold(largest) + (uint32_t)(int32_t)(largest * 1000.0);
  }
  return fold;
}
