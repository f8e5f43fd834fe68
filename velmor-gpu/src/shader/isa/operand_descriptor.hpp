// Operand descriptors (write mask, swizzles and negations), swizzling and packed 24-bit floats.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader::isa {

struct SourceSelect {
  std::array<std::uint8_t, 4> selectors;  // the source component each result component takes
  bool negate;
};

struct OperandDescriptor {
  std::uint32_t word = 0;

  // Bit 3 is x, bit 0 is w.
  [[nodiscard]] constexpr std::uint32_t destination_mask() const { return word & 0xF; }

  // Source 1, 2 or 3; a larger n reads source 3.
  [[nodiscard]] constexpr SourceSelect source(unsigned n) const {
    const unsigned k = n < 1 ? 0 : (n > 3 ? 2 : n - 1);
    const unsigned negate_bit = 4 + 9 * k;
    const std::uint32_t pattern = (word >> (negate_bit + 1)) & 0xFF;
    SourceSelect s{};
    // Result x takes the top pair of selector bits.
    for (unsigned c = 0; c < 4; ++c) {
      s.selectors[c] = static_cast<std::uint8_t>((pattern >> (6 - 2 * c)) & 3);
    }
    s.negate = ((word >> negate_bit) & 1) != 0;
    return s;
  }
};

// The value with components picked by an 8-bit pattern, then negated when asked.
[[nodiscard]] inline Vec4 swizzle(const Vec4& value, std::uint32_t pattern, bool negate) {
  Vec4 out{};
  for (unsigned c = 0; c < 4; ++c) out[c] = value[(pattern >> (6 - 2 * c)) & 3];
  if (negate) {
    for (float& f : out) f = -f;
  }
  return out;
}

// Sign bit 23, 7-bit exponent biased by 63, 16-bit mantissa; no denormals and no NaN.
[[nodiscard]] constexpr float decode_float24(std::uint32_t raw) {
  raw &= 0xFFFFFF;
  const std::uint32_t sign = raw >> 23;
  const std::uint32_t exponent = (raw >> 16) & 0x7F;
  const std::uint32_t mantissa = raw & 0xFFFF;
  if (exponent == 0) return std::bit_cast<float>(sign << 31);
  if (exponent == 0x7F) return std::bit_cast<float>(sign << 31 | 0x7F800000U);
  return std::bit_cast<float>(sign << 31 | (exponent + 64) << 23 | mantissa << 7);
}

}  // namespace velmor::gpu::shader::isa
