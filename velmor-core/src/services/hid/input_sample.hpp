// Conversions shared by the input services: stick directions as state bits, and stick and
// motion values as the signed 16-bit samples the title reads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmor::core::services {

// Bits first..first+3 for right, left, up and down beyond half a deflection; 0.5 sets none.
[[nodiscard]] inline std::uint32_t direction_bits(float x, float y, unsigned first) {
  std::uint32_t bits = 0;
  if (x > 0.5F) bits |= 1U << first;
  if (x < -0.5F) bits |= 1U << (first + 1);
  if (y > 0.5F) bits |= 1U << (first + 2);
  if (y < -0.5F) bits |= 1U << (first + 3);
  return bits;
}

// A stick value clamped to -1..1. NaN (which clamp passes through) reads as centred.
[[nodiscard]] inline float clamp_unit(float v) {
  return std::isnan(v) ? 0.0F : std::clamp(v, -1.0F, 1.0F);
}

// Rounded to nearest, halves away from zero, clamped to the s16 range; NaN gives 0 (its
// conversion to an integer would be undefined).
[[nodiscard]] inline std::int16_t round_s16(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0F, 32767.0F));
}

// Truncated toward zero, clamped to the s16 range; NaN gives 0.
[[nodiscard]] inline std::int16_t truncate_s16(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::trunc(v), -32768.0F, 32767.0F));
}

}  // namespace velmor::core::services
