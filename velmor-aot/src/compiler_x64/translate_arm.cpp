// The ARM dispatch by bits 27-25. The coprocessor forms of coprocessors other than the VFP's
// (but CP15's few) go to the interpreter.
#include "velmor-aot/src/compiler_x64/translate_arm.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/data_processing.hpp"
#include "velmor-aot/src/compiler_x64/extra_transfers.hpp"
#include "velmor-aot/src/compiler_x64/group0.hpp"
#include "velmor-aot/src/compiler_x64/held_data_processing.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/compiler_x64/media.hpp"
#include "velmor-aot/src/compiler_x64/memory_transfers.hpp"
#include "velmor-aot/src/compiler_x64/multiplies.hpp"
#include "velmor-aot/src/compiler_x64/status_misc.hpp"
#include "velmor-aot/src/compiler_x64/vfp_thumb/vfp_arith.hpp"
#include "velmor-aot/src/compiler_x64/vfp_thumb/vfp_transfers.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

bool is_vfp_coprocessor(std::uint32_t word) {
  return ((word >> 9) & 7) == 0b101;
}

// B and BL: pc + 8 plus the sign-extended word offset.
bool translate_branch(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  const auto offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(word << 8) >> 6);
  const std::uint32_t target = address + 8 + offset;
  if ((word & (1u << 24)) != 0) {
    emit_guest_call(state, address + 4, target, 0);
    return true;
  }
  emit_guest_branch(state, target, 0);
  return false;
}

// MCR and MRC of coprocessors other than the VFP's.
bool translate_cp15(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  if ((word & 0x0EFF0F10) == 0x0E070F10) {
    // Barriers and cache maintenance need nothing; the instruction-cache and prefetch
    // operations (CRm 5, 7, 13) are the interpreter's.
    const std::uint32_t crm = word & 0xF;
    if (crm != 5 && crm != 7 && crm != 13) return true;
  }
  const std::uint32_t rd = (word >> 12) & 0xF;
  if ((word & 0x0EFF0FFF) == 0x0E1D0F70 && rd != 15) {
    // The user read-only thread ID register.
    emit_load32(state.code, RAX, RBX, TLS);
    emit_store32(state.code, RBX, guest_register(rd), RAX);
    return true;
  }
  emit_interpreter_fallback(state, address, word);
  return true;
}

// The data-processing forms that use the held registers; every other instruction may change
// them or the guest registers behind them.
bool keeps_held_registers(std::uint32_t word) {
  const std::uint32_t group = (word >> 25) & 7;
  if (group == 0b010 || (group == 0b011 && (word & (1u << 4)) == 0)) {
    return single_transfer_keeps_holders(word);
  }
  if (group == 0 && (word & 0x90) == 0x90) {
    if ((word & 0x60) != 0) return extra_transfer_keeps_holders(word);
    return (word & (1u << 24)) == 0 && multiply_keeps_holders(word);
  }
  const bool status_space = ((word >> 23) & 3) == 0b10 && (word & (1u << 20)) == 0;
  if (group == 0 && status_space && (word & 0x80) != 0) return multiply_keeps_holders(word);
  if (status_space || group > 0b001) return false;
  return uses_held_registers(word);
}

}  // namespace

bool translate_aot_arm(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  if (!keeps_held_registers(word)) forget_held_registers(state);
  const bool status_space = ((word >> 23) & 3) == 0b10 && (word & (1u << 20)) == 0;
  switch ((word >> 25) & 7) {
    case 0b000:
      return translate_arm_group0(state, address, word);
    case 0b001:
      if (!status_space) return translate_arm_data_processing(state, address, word);
      if ((word & (1u << 21)) == 0) break;
      // The hints (NOP, YIELD, WFE, WFI, SEV) need no code.
      if (((word >> 16) & 0xF) == 0) return true;
      return translate_arm_status(state, address, word);
    case 0b010:
      return translate_arm_single_transfer(state, address, word);
    case 0b011:
      // Bit 4 set: the media instructions.
      if ((word & (1u << 4)) == 0) return translate_arm_single_transfer(state, address, word);
      return translate_arm_media(state, address, word);
    case 0b100:
      return translate_arm_block_transfer(state, address, word);
    case 0b101:
      return translate_branch(state, address, word);
    case 0b110:
      if (!is_vfp_coprocessor(word)) break;
      translate_vfp_load_store(state, address, word);
      return true;
    case 0b111:
      if ((word & (1u << 24)) != 0) {
        emit_supervisor_call(state, address + 4, word & 0xFFFFFF);
        return false;
      }
      if ((word & (1u << 4)) != 0) {
        if (!is_vfp_coprocessor(word)) return translate_cp15(state, address, word);
        translate_vfp_register_transfer(state, address, word);
        return true;
      }
      if (!is_vfp_coprocessor(word)) break;
      translate_vfp_data_processing(state, address, word);
      return true;
    default:
      break;
  }
  // Other coprocessors and the undefined forms of the status space.
  emit_interpreter_fallback(state, address, word);
  return true;
}

}  // namespace velmor::aot::compiler_x64
