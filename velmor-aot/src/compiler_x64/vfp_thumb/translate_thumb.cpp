// The Thumb dispatch by bits 15-13, the high-register operations and the branches.
#include "velmor-aot/src/compiler_x64/vfp_thumb/translate_thumb.hpp"

#include "velmor-aot/src/compiler_x64/call_checks.hpp"
#include "velmor-aot/src/compiler_x64/computed_jump.hpp"
#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/data_processing.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/compiler_x64/vfp_thumb/thumb_alu.hpp"
#include "velmor-aot/src/compiler_x64/vfp_thumb/thumb_transfers.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
  const unsigned shift = 32 - bits;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value << shift) >> shift);
}

// Group 010001: ADD, CMP and MOV on any registers, BX and BLX. r15 reads as the address + 4.
bool translate_high_register(TranslatorState& state, std::uint32_t address, std::uint16_t half) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = (half & 7) | ((half >> 4) & 8);
  const std::uint32_t rm = (half >> 3) & 0xF;
  const std::uint32_t pc = address + 4;
  emit_load_guest_register(state, RAX, rm, pc);
  switch ((half >> 8) & 3) {
    case 0:  // ADD: flags unchanged
      emit_load_guest_register(state, RCX, rd, pc);
      if (rd != 15) {
        emit_alu_rr32(code, ALU_ADD, RCX, RAX);
        emit_store32(code, RBX, guest_register(rd), RCX);
        return true;
      }
      // The sum stays in Thumb state.
      emit_alu_rr32(code, ALU_ADD, RAX, RCX);
      emit_alu_ri32(code, ALU_OR, RAX, 1);
      emit_interworking_write(state, RAX);
      emit_computed_jump(state, RAX);
      return false;
    case 1:  // CMP
      emit_load_guest_register(state, RCX, rd, pc);
      emit_alu_rr32(code, ALU_CMP, RCX, RAX);
      emit_flags_nzcv(state, true);
      return true;
    case 2:  // MOV: flags unchanged; into pc it stays in Thumb state
      if (rd != 15) {
        emit_store32(code, RBX, guest_register(rd), RAX);
        return true;
      }
      emit_alu_ri32(code, ALU_OR, RAX, 1);
      if (rm == 14) {
        emit_interworking_return(state);
        return false;
      }
      emit_interworking_write(state, RAX);
      emit_computed_jump(state, RAX);
      return false;
    default:
      break;
  }
  if ((half & 0x80) == 0) {  // BX
    if (rm == 14) {
      emit_interworking_return(state);
      return false;
    }
    emit_interworking_write(state, RAX);
    emit_computed_jump(state, RAX);
    return false;
  }
  // BLX: the target is read before r14 changes; on after it only when the callee came back
  // to the next instruction in Thumb state.
  const std::uint32_t next = address + 2;
  emit_mov_rr32(code, R10, RAX);
  emit_mov_mi32(code, RBX, GUEST_LR, next | 1);
  emit_interworking_write(state, R10);
  emit_call_depth_check(state, DEPTH_KEEPS_PC, 0);
  emit_stub_call(state, Stub::DispatchCall);
  emit_call_return_check(state, next, true);
  return true;
}

// Group 1101: the conditional branch, and SVC in place of condition 15.
bool translate_conditional_branch(TranslatorState& state, std::uint32_t address,
                                  std::uint16_t half) {
  const std::uint32_t condition = (half >> 8) & 0xF;
  if (condition == 15) {
    emit_supervisor_call(state, address + 2, half & 0xFF);
    return false;
  }
  if (condition == COND_ALWAYS) {
    emit_interpreter_fallback(state, address, half);
    return true;
  }
  const std::uint32_t target = address + 4 + sign_extend(half & 0xFF, 8) * 2;
  if (state.labels.contains(target)) {
    emit_label_branch(state, condition, target);
    return true;
  }
  const std::size_t skip = emit_condition_skip(state, condition);
  emit_guest_branch(state, target, 1);
  patch_condition_skip(state.code, skip);
  return true;
}

// Group 111: B, and the BL and BLX pairs.
bool translate_branch_group(TranslatorState& state, std::uint32_t address, std::uint16_t first,
                            std::uint16_t second) {
  const std::uint32_t kind = first >> 11;
  if (kind == 0b11100) {
    emit_guest_branch(state, address + 4 + sign_extend(first & 0x7FF, 11) * 2, 1);
    return false;
  }
  const std::uint32_t suffix = second >> 11;
  if (kind == 0b11110 && (suffix == 0b11111 || suffix == 0b11101)) {
    const std::uint32_t offset = sign_extend((std::uint32_t{first} & 0x7FF) << 12, 23) +
                                 ((std::uint32_t{second} & 0x7FF) << 1);
    const std::uint32_t return_address = (address + 4) | 1;
    const std::uint32_t target = address + 4 + offset;
    if (suffix == 0b11111) {
      emit_guest_call(state, return_address, target, 1);
    } else {
      emit_guest_call(state, return_address, target & ~3u, 0);
    }
    return true;
  }
  emit_interpreter_fallback(state, address, first);
  return true;
}

// The data-processing groups, the single loads and stores (which keep their own account of the
// holders) and the conditional branches leave the registers that hold r0 to r5 alone; everything
// else may change them or the guest registers behind them.
bool keeps_held_registers(std::uint16_t first) {
  switch (first >> 13) {
    case 0b000:
    case 0b001:
    case 0b011:
    case 0b100:
      return true;
    case 0b010:
      return (first >> 10) == 0b010000 || (first >> 11) == 0b01001 || (first >> 12) == 0b0101;
    case 0b110:
      return (first & 0x1000) != 0 && ((first >> 8) & 0xF) < COND_ALWAYS;
    default:
      return false;
  }
}

}  // namespace

bool translate_aot_thumb(TranslatorState& state, std::uint32_t address, std::uint16_t first,
                         std::uint16_t second) {
  if (!keeps_held_registers(first)) forget_held_registers(state);
  switch (first >> 13) {
    case 0b000:
      translate_thumb_shift_add(state, first);
      return true;
    case 0b001:
      translate_thumb_immediate(state, first);
      return true;
    case 0b010:
      if ((first >> 10) == 0b010000) {
        translate_thumb_register_op(state, first);
        return true;
      }
      if ((first >> 10) == 0b010001) return translate_high_register(state, address, first);
      if ((first >> 11) == 0b01001) {
        translate_thumb_literal_load(state, address, first);
      } else {
        translate_thumb_register_offset(state, first);
      }
      return true;
    case 0b011:
    case 0b100:
      translate_thumb_immediate_offset(state, first);
      return true;
    case 0b101:
      if ((first & 0x1000) == 0) {
        translate_thumb_address(state, address, first);
        return true;
      }
      return translate_thumb_misc(state, address, first);
    case 0b110:
      if ((first & 0x1000) == 0) {
        translate_thumb_block_transfer(state, first);
        return true;
      }
      return translate_conditional_branch(state, address, first);
    default:
      return translate_branch_group(state, address, first, second);
  }
}

}  // namespace velmor::aot::compiler_x64
