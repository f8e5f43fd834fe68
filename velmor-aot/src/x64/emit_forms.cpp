// The inline forms, through the byte rules of the named operations.
#include "velmor-aot/src/x64/emit_forms.hpp"

#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_encoding.hpp"

namespace velmor::aot::x64 {

using encoding::modrm;
using encoding::needs_byte_rex;
using encoding::rex;

// Encodes stack, load, store, indirect-branch, flag and SSE instructions at the end of a
// CodeBuffer. Forms with a base and displacement hand their opcode to emit_mem_op, and
// emit_mem_index_op builds base plus scaled index itself. The rest combine REX, opcode and ModRM
// directly, and where an opcode has no second register, the reg field holds a digit that selects
// the operation. Push and pop are 64-bit without REX.W, so REX appears there only for r8 to r15.
void emit_push(CodeBuffer& code, Reg reg) {
  rex(code, false, 0, 0, reg);
  code.put(static_cast<std::uint8_t>(0x50 + (reg & 7)));
}

void emit_pop(CodeBuffer& code, Reg reg) {
  rex(code, false, 0, 0, reg);
  code.put(static_cast<std::uint8_t>(0x58 + (reg & 7)));
}

void emit_ret(CodeBuffer& code) {
  code.put(0xC3);
}

// Both immediate sizes are sign-extended to 64 bits, so 0x80000000 acts as 0xFFFFFFFF80000000 and
// larger positive values cannot be expressed.
void emit_alu_ri64(CodeBuffer& code, std::uint8_t op, Reg reg, std::uint32_t imm) {
  rex(code, true, 0, 0, reg);
  const auto value = static_cast<std::int32_t>(imm);
  if (value >= -128 && value <= 127) {
    code.put({0x83, modrm(op, reg), static_cast<std::uint8_t>(value)});
  } else {
    code.put({0x81, modrm(op, reg)});
    code.put_u32(imm);
  }
}

// The upper half of dst is cleared, as with any 32-bit register write.
void emit_load32(CodeBuffer& code, Reg dst, Reg base, std::int32_t disp) {
  emit_mem_op(code, false, 0, false, 0x8B, false, 0, dst, base, disp);
}

void emit_store32(CodeBuffer& code, Reg base, std::int32_t disp, Reg src) {
  emit_mem_op(code, false, 0, false, 0x89, false, 0, src, base, disp);
}

void emit_load64(CodeBuffer& code, Reg dst, Reg base, std::int32_t disp) {
  emit_mem_op(code, false, 0, true, 0x8B, false, 0, dst, base, disp);
}

void emit_store64(CodeBuffer& code, Reg base, std::int32_t disp, Reg src) {
  emit_mem_op(code, false, 0, true, 0x89, false, 0, src, base, disp);
}

void emit_store8(CodeBuffer& code, Reg base, std::int32_t disp, Reg src) {
  // The last argument marks src as an 8-bit register; without the REX it brings, src 7 would store
  // bh instead of dil.
  emit_mem_op(code, false, 0, false, 0x88, false, 0, src, base, disp, true);
}

void emit_mov_mi8(CodeBuffer& code, Reg base, std::int32_t disp, std::uint8_t imm) {
  emit_mem_op(code, false, 0, false, 0xC6, false, 0, 0, base, disp);
  code.put(imm);
}

// The 0F escape is passed as the opcode and B6 as the second one. dst is a 32-bit register here,
// so it needs no forced REX.
void emit_movzx_m8(CodeBuffer& code, Reg dst, Reg base, std::int32_t disp) {
  emit_mem_op(code, false, 0, false, 0x0F, true, 0xB6, dst, base, disp);
}

void emit_lea64(CodeBuffer& code, Reg dst, Reg base, std::int32_t disp) {
  emit_mem_op(code, false, 0, true, 0x8D, false, 0, dst, base, disp);
}

std::size_t emit_lea_rip64(CodeBuffer& code, Reg dst) {
  rex(code, true, dst, 0, 0);
  // With no displacement mode, an rm of 5 means relative to rip: dst 9 gives 4C 8D 0D. The field
  // ends the instruction, so its distance counts from the field's own end.
  code.put({0x8D, static_cast<std::uint8_t>((dst & 7) << 3 | 5)});
  const std::size_t field = code.size();
  code.put_u32(0);
  return field;
}

void emit_call_mem(CodeBuffer& code, Reg base, std::int32_t disp) {
  // The 2 is the digit for call, not a register; near calls take a 64-bit target without REX.W.
  emit_mem_op(code, false, 0, false, 0xFF, false, 0, 2, base, disp);
}

void emit_call_r64(CodeBuffer& code, Reg reg) {
  rex(code, false, 0, 0, reg);
  code.put({0xFF, modrm(2, reg)});
}

void emit_jmp_r64(CodeBuffer& code, Reg reg) {
  rex(code, false, 0, 0, reg);
  code.put({0xFF, modrm(4, reg)});
}

void emit_stmxcsr(CodeBuffer& code, Reg base, std::int32_t disp) {
  // Digit 3 stores the control register and digit 2, below, loads it; both share the opcode 0F AE.
  emit_mem_op(code, false, 0, false, 0x0F, true, 0xAE, 3, base, disp);
}

void emit_ldmxcsr(CodeBuffer& code, Reg base, std::int32_t disp) {
  emit_mem_op(code, false, 0, false, 0x0F, true, 0xAE, 2, base, disp);
}

// rsp cannot be the index, because index 4 means none; r12 can, as its fourth bit goes into REX.
void emit_mem_index_op(CodeBuffer& code, std::uint8_t prefix, bool w, std::uint8_t opcode,
                       bool has_second, std::uint8_t second, std::uint8_t reg, Reg base, Reg index,
                       std::uint8_t scale, bool byte_reg) {
  if (prefix != 0) code.put(prefix);
  rex(code, w, reg, index, base, byte_reg && needs_byte_rex(reg));
  code.put(opcode);
  if (has_second) code.put(second);
  // Without a displacement, a base of 5 in the SIB byte means no base at all, so rbp and r13 get a
  // zero displacement byte.
  const bool needs_disp = (base & 7) == 5;
  code.put(static_cast<std::uint8_t>((needs_disp ? 0x40 : 0x00) | (reg & 7) << 3 | 4));
  // `scale` is the power of two, 0 to 3: scale 2 multiplies the index by 4, and with base 3 and
  // index 1 the byte is 0x8B.
  code.put(static_cast<std::uint8_t>(scale << 6 | (index & 7) << 3 | (base & 7)));
  if (needs_disp) code.put(0x00);
}

// Writes only the low byte; the other bits of the register keep their old value.
void emit_setcc(CodeBuffer& code, Cond cc, Reg reg) {
  rex(code, false, 0, 0, reg, needs_byte_rex(reg));
  code.put({0x0F, static_cast<std::uint8_t>(0x90 + cc), modrm(0, reg)});
}

// The upper half of dst is cleared even when the condition is false and the low half stays.
void emit_cmovcc(CodeBuffer& code, Cond cc, Reg dst, Reg src) {
  rex(code, false, dst, 0, src);
  code.put({0x0F, static_cast<std::uint8_t>(0x40 + cc), modrm(dst, src)});
}

void emit_cmc(CodeBuffer& code) {
  code.put(0xF5);
}

// Puts sign, zero, auxiliary, parity and carry into ah; the overflow flag is not among them.
void emit_lahf(CodeBuffer& code) {
  code.put(0x9F);
}

// The processor uses only the low five bits of cl, so a count of 32 shifts by 0 and leaves the
// flags alone.
void emit_shift_cl32(CodeBuffer& code, std::uint8_t op, Reg reg) {
  rex(code, false, 0, 0, reg);
  code.put({0xD3, modrm(op, reg)});
}

// Counts 0 and 1 get no short form here, so the instruction is 4 bytes long for every count.
void emit_shift_ri64(CodeBuffer& code, std::uint8_t op, Reg reg, std::uint8_t count) {
  rex(code, true, 0, 0, reg);
  code.put({0xC1, modrm(op, reg), count});
}

void emit_imul_rr64(CodeBuffer& code, Reg dst, Reg src) {
  rex(code, true, dst, 0, src);
  code.put({0x0F, 0xAF, modrm(dst, src)});
}

void emit_movsxd(CodeBuffer& code, Reg dst, Reg src) {
  // REX.W is what makes this a sign extension to 64 bits; without it the opcode would only move 32
  // bits.
  rex(code, true, dst, 0, src);
  code.put({0x63, modrm(dst, src)});
}

void emit_test_ri32(CodeBuffer& code, Reg reg, std::uint32_t imm) {
  rex(code, false, 0, 0, reg);
  // This test has no sign-extended byte form, so four immediate bytes follow even for small masks.
  code.put({0xF7, modrm(0, reg)});
  code.put_u32(imm);
}

void emit_test_rr64(CodeBuffer& code, Reg a, Reg b) {
  rex(code, true, b, 0, a);
  code.put({0x85, modrm(b, a)});
}

void emit_sse_rr(CodeBuffer& code, std::uint8_t prefix, std::uint8_t opcode, Reg dst, Reg src) {
  // A prefix of 0 means none, which is itself a choice of form: 0F 58 alone adds packed singles,
  // and with F2 it adds one double.
  if (prefix != 0) code.put(prefix);
  rex(code, false, dst, 0, src);
  code.put({0x0F, opcode, modrm(dst, src)});
}

void emit_sse_mem(CodeBuffer& code, std::uint8_t prefix, std::uint8_t opcode, Reg xmm, Reg base,
                  std::int32_t disp) {
  emit_mem_op(code, true, prefix, false, 0x0F, true, opcode, xmm, base, disp);
}

}  // namespace velmor::aot::x64
