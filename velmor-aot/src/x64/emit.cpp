// The named encoding operations.
#include "velmor-aot/src/x64/emit.hpp"

#include "velmor-aot/src/x64/emit_encoding.hpp"

namespace velmor::aot::x64 {

using encoding::modrm;
using encoding::needs_byte_rex;
using encoding::rex;

namespace {

// Encodes x86-64 instructions, at most one per call, at the end of a CodeBuffer. A register number
// is split on the way: its low three bits go into ModRM or the opcode, its fourth bit into REX, so
// the helpers take the full number. Memory operands pass through emit_mem_op, which picks the
// displacement size. Forward jumps are written with a zero field whose position is returned for
// later binding, while a call is bound at once because its target already exists.
[[nodiscard]] bool fits_i8(std::int64_t value) {
  return value >= -128 && value <= 127;
}

// [REX R = reg B = rm] 0F opcode ModRM(reg, rm).
void two_byte_rr(CodeBuffer& code, std::uint8_t opcode, Reg reg, Reg rm, bool force = false) {
  // The destination goes in reg and the source in rm, the reverse of the 01 and 89 forms below.
  rex(code, false, reg, 0, rm, force);
  code.put({0x0F, opcode, modrm(reg, rm)});
}

// prefix REX.W(+R+B) 0F opcode ModRM(xmm, reg): the SSE forms with a 64-bit integer register.
void sse_r64(CodeBuffer& code, std::uint8_t prefix, std::uint8_t opcode, Reg xmm, Reg reg) {
  // The prefix has to come first: a REX byte that does not directly precede the opcode is ignored
  // by the processor.
  code.put(prefix);
  rex(code, true, xmm, 0, reg);
  code.put({0x0F, opcode, modrm(xmm, reg)});
}

}  // namespace

// Each operation has its opcodes in a block of eight, and + 1 selects the form that writes to rm:
// op 5 (sub) gives 0x29.
void emit_alu_rr32(CodeBuffer& code, std::uint8_t op, Reg dst, Reg src) {
  rex(code, false, src, 0, dst);
  code.put({static_cast<std::uint8_t>(op * 8 + 1), modrm(src, dst)});
}

void emit_alu_rr64(CodeBuffer& code, std::uint8_t op, Reg dst, Reg src) {
  rex(code, true, src, 0, dst);
  code.put({static_cast<std::uint8_t>(op * 8 + 1), modrm(src, dst)});
}

void emit_alu_ri32(CodeBuffer& code, std::uint8_t op, Reg reg, std::uint32_t imm) {
  rex(code, false, 0, 0, reg);
  // Read as signed, 0xFFFFFFFF is -1 and takes the one-byte form, which the processor extends back
  // to the same 32 bits. 0x80 is 128 and needs four bytes.
  const auto value = static_cast<std::int32_t>(imm);
  if (fits_i8(value)) {
    code.put({0x83, modrm(op, reg), static_cast<std::uint8_t>(value)});
  } else {
    code.put({0x81, modrm(op, reg)});
    code.put_u32(imm);
  }
}

// A move from a register to itself is still written; as a 32-bit write it clears the upper half.
void emit_mov_rr32(CodeBuffer& code, Reg dst, Reg src) {
  rex(code, false, src, 0, dst);
  code.put({0x89, modrm(src, dst)});
}

void emit_mov_rr64(CodeBuffer& code, Reg dst, Reg src) {
  rex(code, true, src, 0, dst);
  code.put({0x89, modrm(src, dst)});
}

// Zero gets no xor form, so the flags survive this instruction for any value.
void emit_mov_ri32(CodeBuffer& code, Reg reg, std::uint32_t imm) {
  rex(code, false, 0, 0, reg);
  code.put(static_cast<std::uint8_t>(0xB8 + (reg & 7)));
  code.put_u32(imm);
}

// 0x80000000 takes 5 bytes, 0xFFFFFFFF80000000 takes 7 through sign extension, and 0x100000000
// fits neither and takes 10.
void emit_mov_ri64(CodeBuffer& code, Reg reg, std::uint64_t value) {
  if (value <= 0xFFFFFFFF) {
    emit_mov_ri32(code, reg, static_cast<std::uint32_t>(value));
  } else if (value >= 0xFFFFFFFF80000000) {
    rex(code, true, 0, 0, reg);
    code.put({0xC7, modrm(0, reg)});
    code.put_u32(static_cast<std::uint32_t>(value));
  } else {
    rex(code, true, 0, 0, reg);
    code.put(static_cast<std::uint8_t>(0xB8 + (reg & 7)));
    code.put_u64(value);
  }
}

void emit_mov_mi32(CodeBuffer& code, Reg base, std::int32_t disp, std::uint32_t imm) {
  emit_mem_op(code, false, 0, false, 0xC7, false, 0, 0, base, disp);
  // The immediate follows the displacement, so it can only be written after emit_mem_op has
  // finished.
  code.put_u32(imm);
}

void emit_test_rr32(CodeBuffer& code, Reg a, Reg b) {
  rex(code, false, b, 0, a);
  code.put({0x85, modrm(b, a)});
}

void emit_bt_ri32(CodeBuffer& code, Reg reg, std::uint8_t bit) {
  rex(code, false, 0, 0, reg);
  code.put({0x0F, 0xBA, modrm(4, reg), bit});
}

void emit_imul_rr32(CodeBuffer& code, Reg dst, Reg src) {
  two_byte_rr(code, 0xAF, dst, src);
}

// Only the source is an 8-bit register, so it alone decides on the forced REX: without it, source
// 6 would read dh instead of sil.
void emit_movzx_r8(CodeBuffer& code, Reg dst, Reg src) {
  two_byte_rr(code, 0xB6, dst, src, needs_byte_rex(src));
}

void emit_movsx_r8(CodeBuffer& code, Reg dst, Reg src) {
  two_byte_rr(code, 0xBE, dst, src, needs_byte_rex(src));
}

void emit_movzx_r16(CodeBuffer& code, Reg dst, Reg src) {
  two_byte_rr(code, 0xB7, dst, src);
}

void emit_movsx_r16(CodeBuffer& code, Reg dst, Reg src) {
  two_byte_rr(code, 0xBF, dst, src);
}

// For a zero source the zero flag is set and dst holds no usable index, so the caller must deal
// with zero itself.
void emit_bsr_rr32(CodeBuffer& code, Reg dst, Reg src) {
  two_byte_rr(code, 0xBD, dst, src);
}

void emit_not_r32(CodeBuffer& code, Reg reg) {
  rex(code, false, 0, 0, reg);
  code.put({0xF7, modrm(2, reg)});
}

// Unlike not, neg changes the flags.
void emit_neg_r32(CodeBuffer& code, Reg reg) {
  rex(code, false, 0, 0, reg);
  code.put({0xF7, modrm(3, reg)});
}

void emit_bswap_r32(CodeBuffer& code, Reg reg) {
  rex(code, false, 0, 0, reg);
  code.put({0x0F, static_cast<std::uint8_t>(0xC8 + (reg & 7))});
}

void emit_shift_ri32(CodeBuffer& code, std::uint8_t op, Reg reg, std::uint8_t count) {
  // Nothing is written for 0, so neither the flags nor the upper half of the register change.
  if (count == 0) return;
  rex(code, false, 0, 0, reg);
  if (count == 1) {
    code.put({0xD1, modrm(op, reg)});
  } else {
    code.put({0xC1, modrm(op, reg), count});
  }
}

// The 64-bit source lets a zero-extended unsigned value convert correctly: 0xFFFFFFFF becomes
// 4294967295.0, not -1.0.
void emit_cvtsi2sd_r64(CodeBuffer& code, Reg xmm_dst, Reg src) {
  sse_r64(code, 0xF2, 0x2A, xmm_dst, src);
}

void emit_cvtsi2ss_r64(CodeBuffer& code, Reg xmm_dst, Reg src) {
  sse_r64(code, 0xF3, 0x2A, xmm_dst, src);
}

void emit_movq_xr64(CodeBuffer& code, Reg xmm_dst, Reg src) {
  sse_r64(code, 0x66, 0x6E, xmm_dst, src);
}

void emit_mem_op(CodeBuffer& code, bool has_prefix, std::uint8_t prefix, bool w,
                 std::uint8_t opcode, bool has_second, std::uint8_t second, std::uint8_t reg,
                 Reg base, std::int32_t disp, bool byte_reg) {
  if (has_prefix) code.put(prefix);
  rex(code, w, reg, 0, base, byte_reg && needs_byte_rex(reg));
  code.put(opcode);
  if (has_second) code.put(second);
  const auto field = static_cast<std::uint8_t>((reg & 7) << 3 | (base & 7));
  // An rm of 4 announces a SIB byte, so rsp and r12 as base need one; 0x24 says base only, no
  // index.
  const bool sib = (base & 7) == 4;
  // Without a displacement, an rm of 5 would mean an address relative to rip, so rbp and r13 carry
  // a zero byte instead.
  if (disp == 0 && (base & 7) != 5) {
    code.put(field);
    if (sib) code.put(0x24);
  } else if (fits_i8(disp)) {
    code.put(static_cast<std::uint8_t>(0x40 | field));
    if (sib) code.put(0x24);
    code.put(static_cast<std::uint8_t>(disp));
  } else {
    code.put(static_cast<std::uint8_t>(0x80 | field));
    if (sib) code.put(0x24);
    code.put_u32(static_cast<std::uint32_t>(disp));
  }
}

void emit_call_rel32(CodeBuffer& code, std::size_t target) {
  code.put(0xE8);
  // The position is taken after the opcode, since patching fills the four displacement bytes and
  // not the instruction's start.
  const std::size_t field = code.size();
  code.put_u32(0);
  patch_rel32(code, field, target);
}

std::size_t emit_jcc_rel32(CodeBuffer& code, Cond cc) {
  code.put({0x0F, static_cast<std::uint8_t>(0x80 + cc)});
  const std::size_t field = code.size();
  code.put_u32(0);
  return field;
}

// The distance must be known beforehand, as no field position is returned for patching.
void emit_jcc_rel8(CodeBuffer& code, Cond cc, std::int8_t displacement) {
  code.put({static_cast<std::uint8_t>(0x70 + cc), static_cast<std::uint8_t>(displacement)});
}

std::size_t emit_jmp_rel32(CodeBuffer& code) {
  code.put(0xE9);
  const std::size_t field = code.size();
  code.put_u32(0);
  return field;
}

}  // namespace velmor::aot::x64
