// The byte-level rules shared by the emitters: REX, ModRM and SIB.
#pragma once

#include <cstdint>

#include "velmor-aot/src/x64/code_buffer.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::x64::encoding {

// 0x40 | W R X B, written only when it differs from 0x40 or `force` (an 8-bit spl to dil).
inline void rex(CodeBuffer& code, bool w, std::uint8_t r, std::uint8_t x, std::uint8_t b,
                bool force = false) {
  const auto byte = static_cast<std::uint8_t>(0x40 | (w ? 8 : 0) | ((r >> 3) & 1) << 2 |
                                              ((x >> 3) & 1) << 1 | ((b >> 3) & 1));
  if (byte != 0x40 || force) code.put(byte);
}

[[nodiscard]] constexpr std::uint8_t modrm(std::uint8_t reg, std::uint8_t rm) {
  return static_cast<std::uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
}

// An 8-bit operand numbered 4 to 7 would read as ah, ch, dh or bh without a REX byte.
[[nodiscard]] constexpr bool needs_byte_rex(std::uint8_t reg) {
  return reg >= 4 && reg <= 7;
}

}  // namespace velmor::aot::x64::encoding
