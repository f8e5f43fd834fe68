/*
 * Translates status register moves, register branches, leading-zero counts and saturating
 * arithmetic into x64 code. Each translator decodes the fields of the instruction word, loads
 * guest registers into host scratch registers, and stores the result in the guest state that rbx
 * points to. Forms it does not compile are handed to the interpreter fallback. The returned bool
 * tells the caller whether translation may go on at the next address.
 */
#include "velmor-aot/src/compiler_x64/status_misc.hpp"

#include <bit>

#include "velmor-aot/src/compiler_x64/call_checks.hpp"
#include "velmor-aot/src/compiler_x64/computed_jump.hpp"
#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/data_processing.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/saturation.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

constexpr std::uint32_t LR = 14;
// The mode field compiled code reports: System.
constexpr std::uint32_t SYSTEM_MODE = 0x1F;

}  // namespace

// The mask selects what a write changes: bit 3 the flags with Q, bit 2 the GE bits. A write that
// asks for either of the two low mask bits is interpreted as a whole, so it is never half done in
// compiled code.
bool translate_arm_status(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  CodeBuffer& code = state.code;
  const bool spsr = (word & (1u << 22)) != 0;
  const bool msr = (word & (1u << 21)) != 0;
  const std::uint32_t rd = (word >> 12) & 0xF;
  const std::uint32_t mask = (word >> 16) & 0xF;
  // The SPSR, the mode and control fields and a read into r15 are the interpreter's.
  if (spsr || (!msr && rd == 15) || (msr && (mask & 3) != 0)) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  if (!msr) {
    // N Z C V from r15d, Q and GE from their bytes; T, E, A, I and F read 0.
    emit_flags_to_psr(code, RAX, RCX);
    emit_alu_ri32(code, ALU_OR, RAX, SYSTEM_MODE);
    emit_movzx_m8(code, RCX, RBX, STICKY_Q);
    // Q is a whole byte in the guest state but bit 27 of the status word, so it is cut to one bit
    // before the shift. The four GE bits go to bits 16-19 in the same way.
    emit_alu_ri32(code, ALU_AND, RCX, 1);
    emit_shift_ri32(code, SHIFT_SHL, RCX, 27);
    emit_alu_rr32(code, ALU_OR, RAX, RCX);
    emit_movzx_m8(code, RCX, RBX, GE_BITS);
    emit_alu_ri32(code, ALU_AND, RCX, 0xF);
    emit_shift_ri32(code, SHIFT_SHL, RCX, 16);
    emit_alu_rr32(code, ALU_OR, RAX, RCX);
    emit_store32(code, RBX, guest_register(rd), RAX);
    return true;
  }
  if ((word & (1u << 25)) != 0) {
    // The 4-bit field counts steps of two bits: 0x4FF means 0xFF rotated right by 8, which is
    // 0xFF000000. The rotation is done at translation time, leaving a plain constant.
    const auto rotation = static_cast<int>(((word >> 8) & 0xF) * 2);
    emit_mov_ri32(code, RAX, std::rotr(word & 0xFF, rotation));
  } else {
    emit_load_guest_register(state, RAX, word & 0xF, address + 8);
  }
  if ((mask & 8) != 0) {
    emit_flags_from_psr(code, RAX, RCX);
    // Works on a copy in rcx, because the GE step below may still need the full operand in rax.
    emit_mov_rr32(code, RCX, RAX);
    emit_shift_ri32(code, SHIFT_SHR, RCX, 27);
    emit_alu_ri32(code, ALU_AND, RCX, 1);
    emit_store8(code, RBX, STICKY_Q, RCX);
  }
  if ((mask & 4) != 0) {
    emit_mov_rr32(code, RCX, RAX);
    emit_shift_ri32(code, SHIFT_SHR, RCX, 16);
    emit_alu_ri32(code, ALU_AND, RCX, 0xF);
    emit_store8(code, RBX, GE_BITS, RCX);
  }
  return true;
}

// A branch through lr takes the return path, and any other register goes through a computed jump.
// Both end the block, hence false.
bool translate_arm_bx(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  const std::uint32_t rm = word & 0xF;
  emit_load_guest_register(state, RAX, rm, address + 8);
  if (rm == LR) {
    emit_interworking_return(state);
    return false;
  }
  emit_interworking_write(state, RAX);
  emit_computed_jump(state, RAX);
  return false;
}

bool translate_arm_blx_register(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  // The target first: BLX lr calls the old lr.
  emit_load_guest_register(state, R10, word & 0xF, address + 8);
  // Stores the return address, the instruction after this one. The return check after the call is
  // given the same address + 4, so the two must stay equal.
  emit_mov_mi32(state.code, RBX, GUEST_LR, address + 4);
  emit_interworking_write(state, R10);
  emit_call_depth_check(state, DEPTH_KEEPS_PC, word);
  emit_stub_call(state, Stub::DispatchCall);
  emit_call_return_check(state, address + 4, false);
  return true;
}

bool translate_arm_clz(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = (word >> 12) & 0xF;
  if (rd == 15) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  emit_load_guest_register(state, RAX, word & 0xF, address + 8);
  // BSR leaves its destination undefined for a zero input, so zero takes its own branch and yields
  // 32.
  emit_test_rr32(code, RAX, RAX);
  const std::size_t zero = emit_jcc_rel32(code, CC_E);
  emit_bsr_rr32(code, RCX, RAX);
  // BSR gives the index of the highest set bit, and XOR with 31 turns it into 31 minus that index.
  // For 0x00010000 the index is 16 and the result 15.
  emit_alu_ri32(code, ALU_XOR, RCX, 31);
  const std::size_t done = emit_jmp_rel32(code);
  patch_rel32(code, zero, code.size());
  emit_mov_ri32(code, RCX, 32);
  patch_rel32(code, done, code.size());
  emit_store32(code, RBX, guest_register(rd), RCX);
  return true;
}

// Bit 0 of op chooses subtraction and bit 1 doubling. Both operands are sign-extended first, so
// the 64-bit sum cannot overflow and the clamp sees the exact value.
bool translate_arm_saturating(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  CodeBuffer& code = state.code;
  const std::uint32_t op = (word >> 21) & 3;
  const std::uint32_t rd = (word >> 12) & 0xF;
  if (rd == 15) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  const std::uint32_t pc = address + 8;
  emit_load_guest_register(state, R8, word & 0xF, pc);
  emit_movsxd(code, R8, R8);
  emit_load_guest_register(state, RAX, (word >> 16) & 0xF, pc);
  emit_movsxd(code, RAX, RAX);
  const bool doubling = (op & 2) != 0;
  if (doubling) {
    // The doubling saturates on its own before the sum.
    emit_shift_ri64(code, SHIFT_SHL, RAX, 1);
    // Doubling 0x40000000 gives 0x80000000, which clamps to 0x7FFFFFFF and sets q even if the
    // final sum fits.
    emit_saturate(state, RAX, RAX, 32, false);
    // The clamp leaves a 32-bit result, so the sign has to be extended again before the 64-bit
    // sum.
    emit_movsxd(code, RAX, RAX);
  }
  emit_alu_rr64(code, (op & 1) != 0 ? ALU_SUB : ALU_ADD, R8, RAX);
  // With r10 as destination the clamp uses r11 as scratch, so the sum in r8 stays intact.
  emit_saturate(state, R10, R8, 32, false);
  emit_store32(code, RBX, guest_register(rd), R10);
  return true;
}

}  // namespace velmor::aot::compiler_x64
