// Where compiled code keeps the guest's N Z C V in r15d: where lahf puts SF, ZF and CF (bits 15,
// 14 and 8 of ax) and seto al puts OF (bit 0), so that an x86 operation's flags become the
// guest's in a few instructions. Every other bit of r15d is zero.
#pragma once

#include <cstdint>

#include "velmor-aot/src/x64/code_buffer.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::x64 {

inline constexpr std::uint8_t FLAG_BIT_N = 15;
inline constexpr std::uint8_t FLAG_BIT_Z = 14;
inline constexpr std::uint8_t FLAG_BIT_C = 8;
inline constexpr std::uint8_t FLAG_BIT_V = 0;
inline constexpr std::uint32_t FLAG_MASK_N = 1u << FLAG_BIT_N;
inline constexpr std::uint32_t FLAG_MASK_Z = 1u << FLAG_BIT_Z;
inline constexpr std::uint32_t FLAG_MASK_C = 1u << FLAG_BIT_C;
inline constexpr std::uint32_t FLAG_MASK_V = 1u << FLAG_BIT_V;
inline constexpr std::uint32_t FLAG_MASK_ALL =
    FLAG_MASK_N | FLAG_MASK_Z | FLAG_MASK_C | FLAG_MASK_V;

// r15d for N Z C V in bits 31-28 of `psr`, as the CPSR holds them.
[[nodiscard]] constexpr std::uint32_t host_flags(std::uint32_t psr) {
  return ((psr >> 31) & 1) << FLAG_BIT_N | ((psr >> 30) & 1) << FLAG_BIT_Z |
         ((psr >> 29) & 1) << FLAG_BIT_C | ((psr >> 28) & 1) << FLAG_BIT_V;
}

// dst = r15d's N Z C V in bits 31-28, the rest zero; changes `scratch`.
void emit_flags_to_psr(CodeBuffer& code, Reg dst, Reg scratch);
// r15d = N Z C V from bits 31-28 of `src`; changes `scratch`, keeps `src`.
void emit_flags_from_psr(CodeBuffer& code, Reg src, Reg scratch);

}  // namespace velmor::aot::x64
