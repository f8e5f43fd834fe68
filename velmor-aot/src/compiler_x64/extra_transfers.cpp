/*
 * Translates the ARM halfword, signed, doubleword, swap and exclusive memory instructions by
 * appending x86-64 code to `state.code`. `translate_arm_extra_transfer` first asks
 * `extra_transfer_keeps_holders`: forms that pass are built on r10 and the held registers, the
 * others on guest registers reached through rbx. Outside the held path, r8 carries the access
 * address through a sequence, which lets the doubleword helpers step it by 4 for the second word.
 * `translate_arm_swap_exclusive` uses bit 23 to choose between a swap and the monitor-based
 * exclusives. Encodings with an r15 or register pair the emitters don't cover go to the
 * interpreter, and the block still goes on.
 */
#include "velmor-aot/src/compiler_x64/extra_transfers.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/data_processing.hpp"
#include "velmor-aot/src/compiler_x64/guest_access.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// Bits 6-5 with L.
enum ExtraKind : std::uint32_t {
  // L is the lowest bit, and both doubleword forms have it clear: bits 6-5 = 10 with L = 0 give
  // 0b100, LDRD. A plain test of L therefore takes LDRD for a store.
  STRH = 0b010,
  LDRH = 0b011,
  LDRD = 0b100,
  LDRSB = 0b101,
  STRD = 0b110,
  LDRSH = 0b111,
};

// Exclusive sizes, bits 22-21.
constexpr std::uint32_t EXCLUSIVE_DOUBLE = 1;

// Bytes per access, not per instruction: the doubleword (field 1) gives 4 because its two words
// are moved one after the other. The field must be 0 to 3.
std::uint32_t exclusive_size(std::uint32_t size_field) {
  static constexpr std::uint32_t SIZES[] = {4, 4, 1, 2};
  return SIZES[size_field];
}

// Runs right after the first word's read, while r8 still holds that word's address. Callers keep
// `rd` below 14, so the second register is never r15.
void emit_second_word_read(TranslatorState& state, std::uint32_t rd) {
  emit_alu_ri32(state.code, ALU_ADD, R8, 4);
  emit_guest_read(state, R8, 4, false);
  emit_store32(state.code, RBX, guest_register(rd + 1), RAX);
}

// The store counterpart, with the same demand on r8. The register is loaded straight from its
// slot, without the r15 constant, because callers reject a pair that reaches r15.
void emit_second_word_write(TranslatorState& state, std::uint32_t rt) {
  emit_alu_ri32(state.code, ALU_ADD, R8, 4);
  emit_load32(state.code, RSI, RBX, guest_register(rt + 1));
  emit_guest_write(state, R8, RSI, 4);
}

// A load marks the monitor and records its address; a store writes memory only if the mark is set
// and the address matches, then puts 0 (stored) or 1 (not stored) in Rd.
bool translate_exclusive(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  CodeBuffer& code = state.code;
  const std::uint32_t size_field = (word >> 21) & 3;
  const std::uint32_t size = exclusive_size(size_field);
  const bool load = (word & (1u << 20)) != 0;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const std::uint32_t rd = (word >> 12) & 0xF;
  const std::uint32_t rt = word & 0xF;
  // The pair starts at Rd for a load but at Rm's field for a store, where Rd takes the status. A
  // first register of 14 would make r15 the second.
  const std::uint32_t first = load ? rd : rt;
  const bool doubleword = size_field == EXCLUSIVE_DOUBLE;
  if (rd == 15 || (doubleword && first >= 14)) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  const std::uint32_t pc = address + 8;
  emit_load_guest_register(state, R8, rn, pc);
  if (load) {
    // The monitor is marked before the read.
    emit_mov_mi8(code, RBX, EXCLUSIVE, 1);
    // Recorded before the second word's read moves r8 on by 4, so a later store is compared with
    // the address of the first word.
    emit_store32(code, RBX, EXCLUSIVE_ADDRESS, R8);
    emit_guest_read(state, R8, size, false);
    emit_store32(code, RBX, guest_register(rd), RAX);
    if (doubleword) emit_second_word_read(state, rd);
    return true;
  }
  emit_movzx_m8(code, RAX, RBX, EXCLUSIVE);
  emit_test_rr32(code, RAX, RAX);
  const std::size_t unmarked = emit_jcc_rel32(code, CC_E);
  emit_load32(code, RAX, RBX, EXCLUSIVE_ADDRESS);
  emit_alu_rr32(code, ALU_CMP, RAX, R8);
  const std::size_t elsewhere = emit_jcc_rel32(code, CC_NE);
  // The stored value is read before the status goes to Rd, so a store with both in one register
  // still writes the old value.
  emit_load_guest_register(state, RSI, rt, pc);
  emit_guest_write(state, R8, RSI, size);
  if (doubleword) emit_second_word_write(state, rt);
  // Success or failure, the store clears the monitor.
  emit_mov_mi8(code, RBX, EXCLUSIVE, 0);
  emit_mov_ri32(code, RAX, 0);
  emit_store32(code, RBX, guest_register(rd), RAX);
  const std::size_t done = emit_jmp_rel32(code);
  // Both failed checks land here, past the guest write: memory stays as it was and Rd gets 1.
  patch_rel32(code, unmarked, code.size());
  patch_rel32(code, elsewhere, code.size());
  emit_mov_mi8(code, RBX, EXCLUSIVE, 0);
  emit_mov_ri32(code, RAX, 1);
  emit_store32(code, RBX, guest_register(rd), RAX);
  patch_rel32(code, done, code.size());
  return true;
}

bool is_doubleword(std::uint32_t word) {
  const std::uint32_t kind = ((word >> 5) & 3) << 1 | ((word >> 20) & 1);
  return kind == LDRD || kind == STRD;
}

// The offset of a halfword or signed transfer: an immediate, or Rm where it is held (edx).
struct ExtraOffset {
  // `value` counts only with `immediate` set, `reg` only without it.
  bool immediate = true;
  std::uint32_t value = 0;
  Reg reg = RDX;
};

// The immediate is split: bits 11-8 are its high half and bits 3-0 its low half, so 2 and 4 there
// give 0x24. A register offset may emit code to bring Rm into edx, which overwrites edx.
ExtraOffset extra_offset(TranslatorState& state, std::uint32_t word, std::uint32_t pc) {
  if ((word & (1u << 22)) != 0) return {true, ((word >> 4) & 0xF0) | (word & 0xF), RDX};
  const std::uint32_t rm = word & 0xF;
  if (rm == 15) {
    emit_mov_ri32(state.code, RDX, pc);
    return {false, 0, RDX};
  }
  return {false, 0, held_value(state, rm, RDX)};
}

// An immediate is subtracted by adding its two's complement: 4 down adds 0xFFFFFFFC. A zero
// immediate emits nothing.
void emit_apply_offset(CodeBuffer& code, Reg base, bool up, const ExtraOffset& offset) {
  if (!offset.immediate) {
    emit_alu_rr32(code, up ? ALU_ADD : ALU_SUB, base, offset.reg);
  } else if (offset.value != 0) {
    emit_alu_ri32(code, ALU_ADD, base, up ? offset.value : 0u - offset.value);
  }
}

// LDRH, STRH, LDRSB and LDRSH in r10 and the holders. The write-back follows the access, which
// changes neither Rn nor Rm, so both are read again for it.
void translate_held_extra_transfer(TranslatorState& state, std::uint32_t address,
                                   std::uint32_t word) {
  CodeBuffer& code = state.code;
  const bool pre = (word & (1u << 24)) != 0;
  const bool up = (word & (1u << 23)) != 0;
  const bool load = (word & (1u << 20)) != 0;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const std::uint32_t rd = (word >> 12) & 0xF;
  const std::uint32_t kind = ((word >> 5) & 3) << 1 | (load ? 1 : 0);
  const bool writeback = !pre || (word & (1u << 21)) != 0;
  const std::uint32_t pc = address + 8;
  // The access takes the registers that hold r4 and r5, so they are given up before any operand is
  // looked up.
  forget_access_holders(state);
  if (rn == 15) {
    emit_mov_ri32(code, R10, pc);
  } else {
    load_held_register(state, R10, rn);
  }
  // A post-indexed form skips this and accesses memory at the unchanged Rn; the offset then counts
  // only in the write-back.
  if (pre) emit_apply_offset(code, R10, up, extra_offset(state, word, pc));
  if (kind == STRH) {
    // A stored r15 is the address + 8; with Rn as Rd the old Rn.
    Reg value = RAX;
    if (rd == 15) {
      emit_mov_ri32(code, RAX, pc);
    } else {
      value = held_value(state, rd, RAX);
    }
    emit_guest_write(state, R10, value, 2);
  } else {
    emit_guest_read(state, R10, kind == LDRSB ? 1 : 2, kind != LDRH);
  }
  // The loaded value wins over the written-back base.
  if (writeback && (!load || rn != rd)) {
    // eax holds a loaded value until the end of this function, so the offset and the base use edx
    // and ecx as their scratch registers.
    const ExtraOffset offset = extra_offset(state, word, pc);
    const Reg base = held_register(state, rn, RCX);
    emit_apply_offset(code, base, up, offset);
    store_held_register(state, rn, base);
  }
  if (load) store_held_register(state, rd, RAX);
}

}  // namespace

// A store of r15 and an r15 base without write-back also pass, since the held path puts in address
// + 8 for them.
bool extra_transfer_keeps_holders(std::uint32_t word) {
  const bool writeback = (word & (1u << 24)) == 0 || (word & (1u << 21)) != 0;
  const bool load = (word & (1u << 20)) != 0;
  if (is_doubleword(word) || (writeback && ((word >> 16) & 0xF) == 15)) return false;
  return !load || ((word >> 12) & 0xF) != 15;
}

bool translate_arm_extra_transfer(TranslatorState& state, std::uint32_t address,
                                  std::uint32_t word) {
  if (extra_transfer_keeps_holders(word)) {
    translate_held_extra_transfer(state, address, word);
    return true;
  }
  CodeBuffer& code = state.code;
  const bool pre = (word & (1u << 24)) != 0;
  const bool up = (word & (1u << 23)) != 0;
  const bool immediate = (word & (1u << 22)) != 0;
  const bool load = (word & (1u << 20)) != 0;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const std::uint32_t rd = (word >> 12) & 0xF;
  const std::uint32_t kind = ((word >> 5) & 3) << 1 | (load ? 1 : 0);
  const bool doubleword = kind == LDRD || kind == STRD;
  // A post-indexed form with W set is a plain post-indexed one.
  const bool writeback = !pre || (word & (1u << 21)) != 0;
  // A doubleword needs an even Rd other than r14: the pair is Rd and Rd + 1, and r14 would bring
  // in r15.
  if ((writeback && rn == 15) || (load && !doubleword && rd == 15) ||
      (doubleword && ((rd & 1) != 0 || rd == 14))) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  const std::uint32_t pc = address + 8;
  emit_load_guest_register(state, R8, rn, pc);
  // r8 is the address accessed and r9 the base with the offset applied. They differ only in a
  // post-indexed form, and r9 has to last until the write-back.
  emit_mov_rr32(code, R9, R8);
  if (immediate) {
    const std::uint32_t offset = ((word >> 4) & 0xF0) | (word & 0xF);
    if (offset != 0) emit_alu_ri32(code, ALU_ADD, R9, up ? offset : 0u - offset);
  } else {
    emit_load_guest_register(state, RAX, word & 0xF, pc);
    emit_alu_rr32(code, up ? ALU_ADD : ALU_SUB, R9, RAX);
  }
  if (pre) emit_mov_rr32(code, R8, R9);

  switch (kind) {
    case STRH:
      // A stored r15 is the address + 8; with Rn as Rd the old Rn.
      emit_load_guest_register(state, RSI, rd, pc);
      emit_guest_write(state, R8, RSI, 2);
      if (writeback) emit_store32(code, RBX, guest_register(rn), R9);
      return true;
    case LDRD:
      // The base first, so a loaded base keeps the loaded word.
      if (writeback) emit_store32(code, RBX, guest_register(rn), R9);
      emit_guest_read(state, R8, 4, false);
      emit_store32(code, RBX, guest_register(rd), RAX);
      emit_second_word_read(state, rd);
      return true;
    case STRD:
      // Both words are read from their slots before the write-back, so a base that is part of the
      // pair is stored with its old value.
      emit_load32(code, RSI, RBX, guest_register(rd));
      emit_guest_write(state, R8, RSI, 4);
      emit_second_word_write(state, rd);
      if (writeback) emit_store32(code, RBX, guest_register(rn), R9);
      return true;
    default:
      emit_guest_read(state, R8, kind == LDRSB ? 1 : 2, kind != LDRH);
      // The loaded value wins over the written-back base.
      if (writeback && rn != rd) emit_store32(code, RBX, guest_register(rn), R9);
      emit_store32(code, RBX, guest_register(rd), RAX);
      return true;
  }
}

// For a swap, r9 keeps the new value across the read. With Rd and Rm the same register, memory
// gets its old value and the register gets the old memory contents.
bool translate_arm_swap_exclusive(TranslatorState& state, std::uint32_t address,
                                  std::uint32_t word) {
  if ((word & (1u << 23)) != 0) return translate_exclusive(state, address, word);
  const std::uint32_t rd = (word >> 12) & 0xF;
  if (rd == 15) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  const std::uint32_t size = (word & (1u << 22)) != 0 ? 1 : 4;
  const std::uint32_t pc = address + 8;
  // The value to store is read before anything is written.
  emit_load_guest_register(state, R8, (word >> 16) & 0xF, pc);
  emit_load_guest_register(state, R9, word & 0xF, pc);
  emit_guest_read(state, R8, size, false);
  emit_store32(state.code, RBX, guest_register(rd), RAX);
  emit_mov_rr32(state.code, RSI, R9);
  emit_guest_write(state, R8, RSI, size);
  return true;
}

}  // namespace velmor::aot::compiler_x64
