/* A single-precision matrix product and a square-root loop. The VFP build computes them with VFP
   instructions (VMLA, VMLS, VNMLS, VDIV and VSQRT among them), the soft-float builds with the
   compiler's calls and an exactly rounded integer square root, the host with its own sqrtf; all
   round to nearest, so every build agrees bit for bit. Values stay clear of subnormals,
   infinities and NaNs. */
#include "float_helpers.h"
#include "kernels.h"

#if !defined(__arm__)
#include <math.h>
#endif

#if defined(__arm__) && !defined(__ARM_FP)
static float float_of_bits(uint32_t u) {
  union {
    uint32_t u;
    float f;
  } v = {u};
  return v.f;
}

static uint64_t isqrt64(uint64_t n) {
  uint64_t root = 0;
  uint64_t bit = (uint64_t)1 << 62;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

/* The square root of zero or a positive normal single, rounded to nearest. With x = m * 2^(e-23)
   and e made even, q = floor(sqrt(m * 2^25)) has 25 bits: 24 for the result and one to round
   by (a root is never exactly halfway between two singles). */
static float root_of(float x) {
  const uint32_t u = float_bits(x);
  if (u == 0) return x;
  int32_t e = (int32_t)(u >> 23) - 127;
  uint64_t m = (u & 0x7FFFFFu) | 0x800000u;
  if ((e & 1) != 0) {
    m <<= 1;
    e -= 1;
  }
  uint32_t r = (uint32_t)((isqrt64(m << 25) + 1) >> 1);
  int32_t exponent = e / 2;
  if (r == 0x1000000u) {
    r >>= 1;
    exponent += 1;
  }
  return float_of_bits((uint32_t)(exponent + 127) << 23 | (r & 0x7FFFFFu));
}
#elif defined(__arm__)
static float root_of(float x) {
  float r;
  __asm__("vsqrt.f32 %0, %1" : "=t"(r) : "t"(x));
  return r;
}
#else
static float root_of(float x) {
  return sqrtf(x);
}
#endif

#define N 8

static float mat_p[N][N];
static float mat_q[N][N];
static float mat_r[N][N];

uint32_t guest_matrix_sqrt(void) {
  uint32_t seed = 2718;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      mat_p[i][j] = unit_float(&seed) + (i == j ? 1.5f : 0.0f);
      mat_q[i][j] = unit_float(&seed);
      mat_r[i][j] = 0.0f;
    }
  }
  uint32_t fold = 0;
  for (int round = 0; round < 4; ++round) {
    /* r = p * q, minus and against a share of the previous r. */
    float largest = 1.0f;
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < N; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < N; ++k) sum += mat_p[i][k] * mat_q[k][j];
        const float previous = mat_r[i][j];
        sum = (round & 1) != 0 ? sum - 0.25f * previous : 0.125f * previous - sum;
        mat_r[i][j] = sum;
        const float magnitude = sum < 0.0f ? -sum : sum;
        if (magnitude > largest) largest = magnitude;
      }
    }
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < N; ++j) mat_q[i][j] = mat_r[i][j] / largest;
    }
    /* Square roots of every element's magnitude, and an iterated root that converges. */
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < N; ++j) {
        const float v = mat_r[i][j];
        const float root = root_of((v < 0.0f ? -v : v) + 0.001f);
        fold = fold * 31u + float_bits(root);
        fold += (uint32_t)(int32_t)(root * 4096.0f);
      }
    }
    float x = largest;
    for (int n = 0; n < 16; ++n) x = root_of(x + 2.0f);
    fold = fold * 31u + float_bits(x);
  }
  return fold;
}
