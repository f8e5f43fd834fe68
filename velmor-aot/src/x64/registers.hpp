// Host register numbers and x86 condition codes as the encoder takes them.
#pragma once

#include <cstdint>

namespace velmor::aot::x64 {

// 0 to 15: rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 to r15 (and their narrower parts); xmm
// registers are numbered the same way.
using Reg = std::uint8_t;
inline constexpr Reg RAX = 0;
inline constexpr Reg RCX = 1;
inline constexpr Reg RDX = 2;
inline constexpr Reg RBX = 3;
inline constexpr Reg RSP = 4;
inline constexpr Reg RBP = 5;
inline constexpr Reg RSI = 6;
inline constexpr Reg RDI = 7;
inline constexpr Reg R8 = 8;
inline constexpr Reg R9 = 9;
inline constexpr Reg R10 = 10;
inline constexpr Reg R11 = 11;
inline constexpr Reg R12 = 12;
inline constexpr Reg R13 = 13;
inline constexpr Reg R14 = 14;
inline constexpr Reg R15 = 15;

// For jcc (0F 80+cc), setcc (0F 90+cc) and cmovcc (0F 40+cc); cc ^ 1 is the negation.
using Cond = std::uint8_t;
inline constexpr Cond CC_O = 0;
inline constexpr Cond CC_NO = 1;
inline constexpr Cond CC_B = 2;
inline constexpr Cond CC_AE = 3;
inline constexpr Cond CC_E = 4;
inline constexpr Cond CC_NE = 5;
inline constexpr Cond CC_BE = 6;
inline constexpr Cond CC_A = 7;
inline constexpr Cond CC_S = 8;
inline constexpr Cond CC_NS = 9;
inline constexpr Cond CC_P = 10;
inline constexpr Cond CC_NP = 11;
inline constexpr Cond CC_L = 12;
inline constexpr Cond CC_GE = 13;
inline constexpr Cond CC_LE = 14;
inline constexpr Cond CC_G = 15;

// ALU operations of emit_alu_*: the x86 opcode group numbers.
inline constexpr std::uint8_t ALU_ADD = 0;
inline constexpr std::uint8_t ALU_OR = 1;
inline constexpr std::uint8_t ALU_ADC = 2;
inline constexpr std::uint8_t ALU_SBB = 3;
inline constexpr std::uint8_t ALU_AND = 4;
inline constexpr std::uint8_t ALU_SUB = 5;
inline constexpr std::uint8_t ALU_XOR = 6;
inline constexpr std::uint8_t ALU_CMP = 7;

// Shift operations of emit_shift_*: the ModRM extensions of C1, D1 and D3.
inline constexpr std::uint8_t SHIFT_ROL = 0;
inline constexpr std::uint8_t SHIFT_ROR = 1;
inline constexpr std::uint8_t SHIFT_SHL = 4;
inline constexpr std::uint8_t SHIFT_SHR = 5;
inline constexpr std::uint8_t SHIFT_SAR = 7;

}  // namespace velmor::aot::x64
