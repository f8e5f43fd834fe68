// Operations whose exact results every shader engine shares: the shader multiply, the address
// register conversion, the lit clamp, comparisons and flow conditions.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "velmor-gpu/src/shader/isa/instruction.hpp"

namespace velmor::gpu::shader {

// Zero times infinity is +0.0; any other NaN product stays.
[[nodiscard]] inline float shader_mul(float a, float b) {
  const float m = a * b;
  return (m != m && a == a && b == b) ? 0.0F : m;
}

// Truncates, saturates and gives 0 for NaN (a plain cast is undefined out of range).
[[nodiscard]] inline std::int32_t to_address(float f) {
  if (f != f) return 0;
  if (f >= 2147483648.0F) return 2147483647;
  if (f <= -2147483648.0F) return -2147483647 - 1;
  return static_cast<std::int32_t>(f);
}

// The single-precision value nearest 127.9961 (0x42FFFE01).
inline constexpr float LIT_LIMIT = std::bit_cast<float>(0x42FFFE01U);

// Clamps to +-LIT_LIMIT, keeping a NaN.
[[nodiscard]] inline float lit_clamp(float y) {
  if (y > LIT_LIMIT) return LIT_LIMIT;
  if (y < -LIT_LIMIT) return -LIT_LIMIT;
  return y;
}

// Modes 0 equal, 1 not equal, 2 less, 3 less or equal, 4 greater, 5 greater or equal, 6-7 true.
[[nodiscard]] inline bool compare(std::uint32_t mode, float a, float b) {
  switch (mode) {
    case 0:
      return a == b;
    case 1:
      return a != b;
    case 2:
      return a < b;
    case 3:
      return a <= b;
    case 4:
      return a > b;
    case 5:
      return a >= b;
    default:
      return true;
  }
}

// The condition of BreakC, CallC, IfC and JmpC from the two flags.
[[nodiscard]] inline bool condition_holds(isa::Instruction instruction, bool x_flag, bool y_flag) {
  const auto reference = instruction.condition_reference();
  const bool x = x_flag == reference[0];
  const bool y = y_flag == reference[1];
  switch (instruction.condition_op()) {
    case 0:
      return x || y;
    case 1:
      return x && y;
    case 2:
      return x;
    default:
      return y;
  }
}

// JmpU jumps on a set boolean, or on a clear one when count bit 0 is set.
[[nodiscard]] inline bool jmpu_taken(isa::Instruction instruction, std::uint16_t bools) {
  const bool set = ((bools >> instruction.bool_index()) & 1) != 0;
  return set == ((instruction.flow_target()[1] & 1) == 0);
}

}  // namespace velmor::gpu::shader
