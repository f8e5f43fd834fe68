/* Helpers of the floating-point guest kernels: bit patterns and exactly representable inputs. */
#ifndef VELMOR_TESTING_GUEST_FLOAT_HELPERS_H
#define VELMOR_TESTING_GUEST_FLOAT_HELPERS_H

#include <stdint.h>

static inline uint32_t float_bits(float f) {
  union {
    float f;
    uint32_t u;
  } v = {f};
  return v.u;
}

static inline uint32_t float_lcg(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

/* A value in [-1, 1) from the top 24 bits of the generator: exact in a float. */
static inline float unit_float(uint32_t* state) {
  return (float)(int32_t)(float_lcg(state) >> 8) / 8388608.0f - 1.0f;
}

#endif
