// The fixed forms the compiler writes inline: stack and frame, frame fields, indirect transfers,
// MXCSR, guest-memory accesses through a page, flags, shifts by cl, 64-bit arithmetic, tests
// and scalar SSE. All follow the rules of emit.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmor-aot/src/x64/code_buffer.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::x64 {

// Stack and frame.
void emit_push(CodeBuffer& code, Reg reg);
void emit_pop(CodeBuffer& code, Reg reg);
void emit_ret(CodeBuffer& code);
// op reg64, imm (sub rsp, 8 is 48 83 EC 08).
void emit_alu_ri64(CodeBuffer& code, std::uint8_t op, Reg reg, std::uint32_t imm);

// Loads and stores at [base + disp].
void emit_load32(CodeBuffer& code, Reg dst, Reg base, std::int32_t disp);
void emit_store32(CodeBuffer& code, Reg base, std::int32_t disp, Reg src);
void emit_load64(CodeBuffer& code, Reg dst, Reg base, std::int32_t disp);
void emit_store64(CodeBuffer& code, Reg base, std::int32_t disp, Reg src);
void emit_store8(CodeBuffer& code, Reg base, std::int32_t disp, Reg src);
void emit_mov_mi8(CodeBuffer& code, Reg base, std::int32_t disp, std::uint8_t imm);
void emit_movzx_m8(CodeBuffer& code, Reg dst, Reg base, std::int32_t disp);
void emit_lea64(CodeBuffer& code, Reg dst, Reg base, std::int32_t disp);
// lea dst, [rip + rel32] with a zero displacement; the position of the field, for patch_rel32.
[[nodiscard]] std::size_t emit_lea_rip64(CodeBuffer& code, Reg dst);

// Indirect transfers.
void emit_call_mem(CodeBuffer& code, Reg base, std::int32_t disp);
void emit_call_r64(CodeBuffer& code, Reg reg);
void emit_jmp_r64(CodeBuffer& code, Reg reg);

// Floating-point control word at [base + disp].
void emit_stmxcsr(CodeBuffer& code, Reg base, std::int32_t disp);
void emit_ldmxcsr(CodeBuffer& code, Reg base, std::int32_t disp);

// [prefix] [REX] opcode [second] with [base + index * 2^scale]: mod 00, but mod 01 and a zero
// displacement for base rbp and r13. prefix 0 is none.
void emit_mem_index_op(CodeBuffer& code, std::uint8_t prefix, bool w, std::uint8_t opcode,
                       bool has_second, std::uint8_t second, std::uint8_t reg, Reg base, Reg index,
                       std::uint8_t scale, bool byte_reg = false);

// Flags.
void emit_setcc(CodeBuffer& code, Cond cc, Reg reg);
void emit_cmovcc(CodeBuffer& code, Cond cc, Reg dst, Reg src);
void emit_cmc(CodeBuffer& code);
// ah = SF ZF 0 AF 0 PF 1 CF.
void emit_lahf(CodeBuffer& code);

// shl, shr, sar, ror r32, cl (D3 with the SHIFT_* extension).
void emit_shift_cl32(CodeBuffer& code, std::uint8_t op, Reg reg);
// shl and shr r64, imm.
void emit_shift_ri64(CodeBuffer& code, std::uint8_t op, Reg reg, std::uint8_t count);
void emit_imul_rr64(CodeBuffer& code, Reg dst, Reg src);
void emit_movsxd(CodeBuffer& code, Reg dst, Reg src);

// test r32, imm32 is always F7 /0 id, for eax too.
void emit_test_ri32(CodeBuffer& code, Reg reg, std::uint32_t imm);
void emit_test_rr64(CodeBuffer& code, Reg a, Reg b);

// Scalar SSE opcodes (after 0F) and their prefixes.
inline constexpr std::uint8_t SSE_SINGLE = 0xF3;
inline constexpr std::uint8_t SSE_DOUBLE = 0xF2;
inline constexpr std::uint8_t SSE_PACKED_DOUBLE = 0x66;
inline constexpr std::uint8_t SSE_LOAD = 0x10;
inline constexpr std::uint8_t SSE_STORE = 0x11;
inline constexpr std::uint8_t SSE_SQRT = 0x51;
inline constexpr std::uint8_t SSE_AND = 0x54;
inline constexpr std::uint8_t SSE_XOR = 0x57;
inline constexpr std::uint8_t SSE_ADD = 0x58;
inline constexpr std::uint8_t SSE_MUL = 0x59;
inline constexpr std::uint8_t SSE_CVT_FLOAT = 0x5A;  // cvtss2sd with F3, cvtsd2ss with F2
inline constexpr std::uint8_t SSE_SUB = 0x5C;
inline constexpr std::uint8_t SSE_DIV = 0x5E;
inline constexpr std::uint8_t SSE_UCOMI = 0x2E;
inline constexpr std::uint8_t SSE_CVT_INT = 0x2A;  // cvtsi2ss / cvtsi2sd from r32
inline constexpr std::uint8_t SSE_MOVD = 0x6E;     // movd xmm, r32 with 66

// [prefix] [REX R = dst B = src] 0F opcode ModRM(dst, src); prefix 0 is none.
void emit_sse_rr(CodeBuffer& code, std::uint8_t prefix, std::uint8_t opcode, Reg dst, Reg src);
// movss / movsd (F3 or F2, 0F 10 or 0F 11) at [base + disp].
void emit_sse_mem(CodeBuffer& code, std::uint8_t prefix, std::uint8_t opcode, Reg xmm, Reg base,
                  std::int32_t disp);

}  // namespace velmor::aot::x64
