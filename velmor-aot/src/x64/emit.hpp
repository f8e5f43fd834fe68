// The named encoding operations the compiler calls. All append to a CodeBuffer and use 32-bit
// operand size unless the name says 64; register arguments are numbers 0 to 15 (registers.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmor-aot/src/x64/code_buffer.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::x64 {

// op dst, src with op one of ALU_ADD ... ALU_CMP.
void emit_alu_rr32(CodeBuffer& code, std::uint8_t op, Reg dst, Reg src);
void emit_alu_rr64(CodeBuffer& code, std::uint8_t op, Reg dst, Reg src);
// 83 ib for -128 ... 127, else 81 id.
void emit_alu_ri32(CodeBuffer& code, std::uint8_t op, Reg reg, std::uint32_t imm);
void emit_mov_rr32(CodeBuffer& code, Reg dst, Reg src);
void emit_mov_rr64(CodeBuffer& code, Reg dst, Reg src);
void emit_mov_ri32(CodeBuffer& code, Reg reg, std::uint32_t imm);
// The shortest of B8+r id (zero-extending), REX.W C7 id (sign-extending) and REX.W B8+r iq.
void emit_mov_ri64(CodeBuffer& code, Reg reg, std::uint64_t value);
// mov dword [base + disp], imm32.
void emit_mov_mi32(CodeBuffer& code, Reg base, std::int32_t disp, std::uint32_t imm);
// test a, b.
void emit_test_rr32(CodeBuffer& code, Reg a, Reg b);
// bt reg, bit: carry = that bit.
void emit_bt_ri32(CodeBuffer& code, Reg reg, std::uint8_t bit);
void emit_imul_rr32(CodeBuffer& code, Reg dst, Reg src);
void emit_movzx_r8(CodeBuffer& code, Reg dst, Reg src);
void emit_movsx_r8(CodeBuffer& code, Reg dst, Reg src);
void emit_movzx_r16(CodeBuffer& code, Reg dst, Reg src);
void emit_movsx_r16(CodeBuffer& code, Reg dst, Reg src);
// The index of the highest set bit (plain bsr, no F3 prefix).
void emit_bsr_rr32(CodeBuffer& code, Reg dst, Reg src);
void emit_not_r32(CodeBuffer& code, Reg reg);
void emit_neg_r32(CodeBuffer& code, Reg reg);
void emit_bswap_r32(CodeBuffer& code, Reg reg);
// op one of SHIFT_ROL ... SHIFT_SAR; count 0 writes nothing, 1 the D1 form.
void emit_shift_ri32(CodeBuffer& code, std::uint8_t op, Reg reg, std::uint8_t count);
void emit_cvtsi2sd_r64(CodeBuffer& code, Reg xmm_dst, Reg src);
void emit_cvtsi2ss_r64(CodeBuffer& code, Reg xmm_dst, Reg src);
void emit_movq_xr64(CodeBuffer& code, Reg xmm_dst, Reg src);

// [prefix] [REX W, R = reg, B = base] opcode [second opcode], then ModRM, SIB and displacement
// for [base + disp]: no displacement when it is 0 (but for rbp and r13), one byte when it fits
// in i8, else four. `byte_reg` marks reg as an 8-bit register (spl to dil need a plain REX).
void emit_mem_op(CodeBuffer& code, bool has_prefix, std::uint8_t prefix, bool w,
                 std::uint8_t opcode, bool has_second, std::uint8_t second, std::uint8_t reg,
                 Reg base, std::int32_t disp, bool byte_reg = false);

// E8 to a position already written.
void emit_call_rel32(CodeBuffer& code, std::size_t target);
// 0F 80+cc or E9 with a zero displacement; the position of the displacement field.
[[nodiscard]] std::size_t emit_jcc_rel32(CodeBuffer& code, Cond cc);
[[nodiscard]] std::size_t emit_jmp_rel32(CodeBuffer& code);
// 70+cc with a displacement from the end of the jump.
void emit_jcc_rel8(CodeBuffer& code, Cond cc, std::int8_t displacement);

}  // namespace velmor::aot::x64
