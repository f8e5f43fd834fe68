// The Thumb transfer groups through the guest access and register-list emitters.
#include "velmor-aot/src/compiler_x64/vfp_thumb/thumb_transfers.hpp"

#include <vector>

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/guest_access.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/compiler_x64/register_list_transfer.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// Emits x86-64 for Thumb loads, stores, stack operations, address generation, extensions and byte
// reversals. A single access forms its guest address in r10 and ends in emit_thumb_access, with
// eax carrying the value. A list transfer walks from a base in r8, and the new base goes to its
// guest slot only after the transfer. Single accesses reach r0 to r7 through the held-register
// helpers, while the other groups read and write the slots off rbx directly.
constexpr std::uint32_t THUMB_SP = 13;
constexpr std::uint32_t THUMB_LR = 14;
constexpr std::uint32_t THUMB_PC = 15;

// A load of `size` bytes at r10 into Rd, or a store of Rd's low `size` bytes there.
void emit_thumb_access(TranslatorState& state, bool load, std::uint32_t rd, std::uint32_t size,
                       bool sign_extend = false) {
  // The store fetches Rd here, once the address is complete in r10, so callers may use eax as
  // scratch while they form the address.
  if (load) {
    emit_guest_read(state, R10, size, sign_extend);
    store_held_register(state, rd, RAX);
  } else {
    load_held_register(state, RAX, rd);
    emit_guest_write(state, R10, RAX, size);
  }
}

// r10 = the base register's value plus `offset`.
void emit_base_plus(TranslatorState& state, std::uint32_t base, std::uint32_t offset) {
  forget_access_holders(state);
  // The base may be 13 as well as a low register; sp has no bit in the eight-bit held_registers,
  // so this load must also serve a register that is not held.
  load_held_register(state, R10, base);
  if (offset != 0) emit_alu_ri32(state.code, ALU_ADD, R10, offset);
}

// Bit 8 adds `extra` behind the low registers, which puts it at the highest address of the list.
// For 0xB511 the items are r0, r4 and lr, 12 bytes in all. The list is empty when bits 0 to 8 are
// all clear.
std::vector<TransferItem> stack_items(std::uint16_t half, std::uint32_t extra) {
  std::vector<TransferItem> items = list_register_items(half, 0, 8);
  if ((half & 0x100) != 0) items.push_back({TransferKind::Core, static_cast<std::uint8_t>(extra)});
  return items;
}

// PUSH: the lowest register at the lowest address, sp lowered by the list.
void emit_thumb_push(TranslatorState& state, const std::vector<TransferItem>& items) {
  CodeBuffer& code = state.code;
  const auto bytes = static_cast<std::uint32_t>(4 * items.size());
  emit_load32(code, R8, RBX, guest_register(THUMB_SP));
  // r8 becomes the lowest address of the block: with sp 0x1000 and three items it is 0xFF4. The sp
  // slot keeps the old value until the transfer is done, so r8 has to survive
  // emit_item_list_transfer.
  emit_alu_ri32(code, ALU_SUB, R8, bytes);
  emit_item_list_transfer(state, false, items);
  emit_store32(code, RBX, guest_register(THUMB_SP), R8);
}

// POP: a popped pc returns, bit 0 choosing the state.
bool emit_thumb_pop(TranslatorState& state, const std::vector<TransferItem>& items, bool with_pc) {
  CodeBuffer& code = state.code;
  const auto bytes = static_cast<std::uint32_t>(4 * items.size());
  emit_load32(code, R8, RBX, guest_register(THUMB_SP));
  emit_item_list_transfer(state, true, items);
  emit_alu_ri32(code, ALU_ADD, R8, bytes);
  // sp must be in its slot before the return below, since control does not come back here after
  // it. A popped pc was placed in its own slot by the transfer and is read from there.
  emit_store32(code, RBX, guest_register(THUMB_SP), R8);
  if (!with_pc) return true;
  emit_load32(code, RAX, RBX, GUEST_PC);
  emit_interworking_return(state);
  return false;
}

// Takes and returns the value in eax; the two halfword forms also overwrite ecx. Kind 2 must not
// get here, as it would be treated as REVSH; the caller sends it to the interpreter.
void emit_byte_reversal(CodeBuffer& code, std::uint32_t kind) {
  if (kind == 0) {  // REV
    emit_bswap_r32(code, RAX);
    return;
  }
  emit_mov_rr32(code, RCX, RAX);
  if (kind == 1) {  // REV16
    // Each half of the byte pairs is masked and moved by itself: 0x11223344 gives 0x22004400 in
    // eax and 0x00110033 in ecx, together 0x22114433.
    emit_alu_ri32(code, ALU_AND, RAX, 0x00FF00FF);
    emit_shift_ri32(code, SHIFT_SHL, RAX, 8);
    emit_alu_ri32(code, ALU_AND, RCX, 0xFF00FF00);
    emit_shift_ri32(code, SHIFT_SHR, RCX, 8);
    emit_alu_rr32(code, ALU_OR, RAX, RCX);
    return;
  }
  // REVSH
  emit_shift_ri32(code, SHIFT_SHL, RAX, 8);
  // The masks drop the upper halfword, so only the low one counts: 0x1280 gives 0x8000 and 0x12,
  // joined to 0x8012 and then sign-extended to 0xFFFF8012.
  emit_alu_ri32(code, ALU_AND, RAX, 0xFF00);
  emit_shift_ri32(code, SHIFT_SHR, RCX, 8);
  emit_alu_ri32(code, ALU_AND, RCX, 0xFF);
  emit_alu_rr32(code, ALU_OR, RAX, RCX);
  emit_movsx_r16(code, RAX, RAX);
}

}  // namespace

void translate_thumb_literal_load(TranslatorState& state, std::uint32_t address,
                                  std::uint16_t half) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = (half >> 8) & 7;
  // The pc reads as the instruction's address plus 4, rounded down to a word. At 0x8002 with an
  // offset field of 3, the literal is at 0x8004 + 12 = 0x8010.
  const std::uint32_t literal = ((address + 4) & ~3u) + (half & 0xFFu) * 4;
  // Folding needs all four bytes inside the text segment, which also keeps the subtraction below
  // from wrapping. The word is put together in little-endian order at translation time, and its
  // range is recorded because the emitted code now contains its value.
  if (state.fold_literals != 0 && state.text.contains(literal, 4)) {
    const std::size_t at = literal - state.text.base;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{state.text.bytes[at + i]} << (8 * i);
    emit_mov_ri32(code, RAX, value);
    store_held_register(state, rd, RAX);
    state.literal_ranges.push_back({literal, literal + 4});
    return;
  }
  forget_access_holders(state);
  emit_mov_ri32(code, R10, literal);
  emit_thumb_access(state, true, rd, 4);
}

void translate_thumb_register_offset(TranslatorState& state, std::uint16_t half) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = half & 7;
  forget_access_holders(state);
  load_held_register(state, R10, (half >> 3) & 7);
  load_held_register(state, RAX, (half >> 6) & 7);
  // A 32-bit add, so the guest address wraps at 4 GiB. Rd may equal either operand, because it is
  // read or written only after this.
  emit_alu_rr32(code, ALU_ADD, R10, RAX);
  switch ((half >> 9) & 7) {
    case 0:
      emit_thumb_access(state, false, rd, 4);
      return;
    case 1:
      emit_thumb_access(state, false, rd, 2);
      return;
    case 2:
      emit_thumb_access(state, false, rd, 1);
      return;
    case 3:
      emit_thumb_access(state, true, rd, 1, true);
      return;
    case 4:
      emit_thumb_access(state, true, rd, 4);
      return;
    case 5:
      emit_thumb_access(state, true, rd, 2);
      return;
    case 6:
      emit_thumb_access(state, true, rd, 1);
      return;
    default:
      emit_thumb_access(state, true, rd, 2, true);
      return;
  }
}

void translate_thumb_immediate_offset(TranslatorState& state, std::uint16_t half) {
  const bool load = (half & (1u << 11)) != 0;
  const std::uint32_t imm5 = (half >> 6) & 31;
  // The sp-relative form is split off first because its fields differ: Rd is in bits 8 to 10 and
  // the offset has eight bits, counted in words.
  if ((half >> 12) == 0b1001) {
    const std::uint32_t rd = (half >> 8) & 7;
    emit_base_plus(state, THUMB_SP, (half & 0xFFu) * 4);
    emit_thumb_access(state, load, rd, 4);
    return;
  }
  std::uint32_t size = 2;  // group 1000
  if ((half >> 13) == 0b011) size = (half & (1u << 12)) != 0 ? 1 : 4;
  // imm5 counts in units of the access size: 0x6071 (a word) and 0x8875 (a halfword) both hold 1,
  // which means offsets of 4 and 2.
  emit_base_plus(state, (half >> 3) & 7, imm5 * size);
  emit_thumb_access(state, load, half & 7, size);
}

void translate_thumb_address(TranslatorState& state, std::uint32_t address, std::uint16_t half) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = (half >> 8) & 7;
  const std::uint32_t offset = (half & 0xFFu) * 4;
  // With bit 11 clear the address is relative to the aligned pc and known now, so it becomes a
  // constant; otherwise sp is read at run time. No flag emitter follows, so the guest flags stay.
  if ((half & (1u << 11)) == 0) {
    emit_mov_ri32(code, RAX, ((address + 4) & ~3u) + offset);
  } else {
    emit_load32(code, RAX, RBX, guest_register(THUMB_SP));
    if (offset != 0) emit_alu_ri32(code, ALU_ADD, RAX, offset);
  }
  emit_store32(code, RBX, guest_register(rd), RAX);
}

// Returns false only for a POP that includes pc. Encodings that leave the switch by a break go to
// the interpreter, after which execution goes on.
bool translate_thumb_misc(TranslatorState& state, std::uint32_t address, std::uint16_t half) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = half & 7;
  const std::uint32_t rm = (half >> 3) & 7;
  const std::uint32_t kind = (half >> 6) & 3;
  switch ((half >> 8) & 0xF) {
    case 0b0000: {
      const bool subtract = (half & 0x80) != 0;
      emit_load32(code, RAX, RBX, guest_register(THUMB_SP));
      emit_alu_ri32(code, subtract ? ALU_SUB : ALU_ADD, RAX, (half & 0x7Fu) * 4);
      emit_store32(code, RBX, guest_register(THUMB_SP), RAX);
      return true;
    }
    case 0b0010:
      emit_load32(code, RAX, RBX, guest_register(rm));
      // Bit 7 chooses zero over sign extension, and bit 6 a byte over a halfword.
      switch (kind) {
        case 0:
          emit_movsx_r16(code, RAX, RAX);
          break;
        case 1:
          emit_movsx_r8(code, RAX, RAX);
          break;
        case 2:
          emit_movzx_r16(code, RAX, RAX);
          break;
        default:
          emit_movzx_r8(code, RAX, RAX);
          break;
      }
      emit_store32(code, RBX, guest_register(rd), RAX);
      return true;
    case 0b0100:
    case 0b0101:
    case 0b1100:
    case 0b1101: {
      const bool pop = (half & 0x800) != 0;
      const std::vector<TransferItem> items = stack_items(half, pop ? THUMB_PC : THUMB_LR);
      // An empty list, such as 0xB400, is left to the interpreter.
      if (items.empty()) break;
      if (!pop) {
        emit_thumb_push(state, items);
        return true;
      }
      return emit_thumb_pop(state, items, (half & 0x100) != 0);
    }
    case 0b0110:  // CPS, SETEND
    case 0b1111:  // the hints
      return true;
    case 0b1010:
      if (kind == 2) break;
      emit_load32(code, RAX, RBX, guest_register(rm));
      emit_byte_reversal(code, kind);
      emit_store32(code, RBX, guest_register(rd), RAX);
      return true;
    default:
      break;
  }
  emit_interpreter_fallback(state, address, half);
  return true;
}

void translate_thumb_block_transfer(TranslatorState& state, std::uint16_t half) {
  CodeBuffer& code = state.code;
  const bool load = (half & (1u << 11)) != 0;
  const std::uint32_t rb = (half >> 8) & 7;
  const std::vector<TransferItem> items = list_register_items(half, 0, 8);
  // An empty list moves no register, yet the base still advances by 0x40.
  if (items.empty()) {
    emit_load32(code, RAX, RBX, guest_register(rb));
    emit_alu_ri32(code, ALU_ADD, RAX, 0x40);
    emit_store32(code, RBX, guest_register(rb), RAX);
    return;
  }
  emit_load32(code, R8, RBX, guest_register(rb));
  emit_item_list_transfer(state, load, items);
  // When a load's list contains the base, the loaded word wins and there is no write-back: 0xC803,
  // with r0 as base and in the list, leaves r0 as read from memory. A store writes the base back
  // even when it is in the list.
  if (load && ((half >> rb) & 1) != 0) return;
  emit_alu_ri32(code, ALU_ADD, R8, static_cast<std::uint32_t>(4 * items.size()));
  emit_store32(code, RBX, guest_register(rb), R8);
}

}  // namespace velmor::aot::compiler_x64
