#include "velmor-aot/src/compiler_x64/memory_transfers.hpp"

#include <bit>
#include <optional>

#include "velmor-aot/src/compiler_x64/computed_jump.hpp"
#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/guest_access.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/compiler_x64/transfer_list.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

constexpr std::uint32_t SP = 13;

// The word or byte at `literal` when the whole of it lies in the text.
std::optional<std::uint32_t> text_literal(const TranslatorState& state, std::uint32_t literal,
                                          std::uint32_t size) {
  if (!state.text.contains(literal, size)) return std::nullopt;
  const std::size_t at = literal - state.text.base;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    value |= std::uint32_t{state.text.bytes[at + i]} << (8 * i);
  }
  return value;
}

// dst = r `reg`, read where it is held; r15 as `pc`.
void load_operand(TranslatorState& state, Reg dst, std::uint32_t reg, std::uint32_t pc) {
  if (reg == 15) {
    emit_mov_ri32(state.code, dst, pc);
  } else {
    load_held_register(state, dst, reg);
  }
}

// The register offset of a single transfer into `dst` (RRX changes `scratch`).
void emit_register_offset(TranslatorState& state, std::uint32_t word, std::uint32_t pc, Reg dst,
                          Reg scratch) {
  CodeBuffer& code = state.code;
  load_operand(state, dst, word & 0xF, pc);
  const std::uint32_t n = (word >> 7) & 31;
  const auto amount = static_cast<std::uint8_t>(n);
  switch ((word >> 5) & 3) {
    case 0:
      emit_shift_ri32(code, SHIFT_SHL, dst, amount);
      break;
    case 1:
      if (n == 0) {
        emit_mov_ri32(code, dst, 0);
      } else {
        emit_shift_ri32(code, SHIFT_SHR, dst, amount);
      }
      break;
    case 2:
      emit_shift_ri32(code, SHIFT_SAR, dst, n == 0 ? 31 : amount);
      break;
    default:
      if (n == 0) {
        // RRX: the carry flag enters bit 31.
        emit_shift_ri32(code, SHIFT_SHR, dst, 1);
        emit_mov_rr32(code, scratch, R15);
        emit_alu_ri32(code, ALU_AND, scratch, FLAG_MASK_C);
        emit_shift_ri32(code, SHIFT_SHL, scratch, 31 - FLAG_BIT_C);
        emit_alu_rr32(code, ALU_OR, dst, scratch);
      } else {
        emit_shift_ri32(code, SHIFT_ROR, dst, amount);
      }
      break;
  }
}

// Rn = Rn plus or minus the offset, after the access: the access changes neither, so both are
// read again (eax, the loaded value, stays).
void emit_base_writeback(TranslatorState& state, std::uint32_t word, std::uint32_t pc,
                         std::uint32_t offset) {
  CodeBuffer& code = state.code;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const bool register_offset = (word & (1u << 25)) != 0;
  if (register_offset) emit_register_offset(state, word, pc, RDX, RCX);
  const Reg base = held_register(state, rn, RCX);
  if (register_offset) {
    emit_alu_rr32(code, (word & (1u << 23)) != 0 ? ALU_ADD : ALU_SUB, base, RDX);
  } else if (offset != 0) {
    emit_alu_ri32(code, ALU_ADD, base, offset);
  }
  store_held_register(state, rn, base);
}

// r15 from the loaded word in eax: a pop from the stack returns, anything else dispatches.
void emit_pc_load_exit(TranslatorState& state, bool is_pop) {
  if (is_pop) {
    emit_interworking_return(state);
    return;
  }
  emit_interworking_write(state, RAX);
  emit_computed_jump(state, RAX);
}

}  // namespace

bool single_transfer_keeps_holders(std::uint32_t word) {
  const bool writeback = (word & (1u << 24)) == 0 || (word & (1u << 21)) != 0;
  const bool load = (word & (1u << 20)) != 0;
  if (writeback && ((word >> 16) & 0xF) == 15) return false;
  return !load || ((word >> 12) & 0xF) != 15;
}

bool translate_arm_single_transfer(TranslatorState& state, std::uint32_t address,
                                   std::uint32_t word) {
  CodeBuffer& code = state.code;
  const bool register_offset = (word & (1u << 25)) != 0;
  const bool pre = (word & (1u << 24)) != 0;
  const bool up = (word & (1u << 23)) != 0;
  const std::uint32_t size = (word & (1u << 22)) != 0 ? 1 : 4;
  const bool write_bit = (word & (1u << 21)) != 0;
  const bool load = (word & (1u << 20)) != 0;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const std::uint32_t rd = (word >> 12) & 0xF;
  const std::uint32_t offset = up ? (word & 0xFFF) : 0u - (word & 0xFFF);
  const std::uint32_t pc = address + 8;
  // A post-indexed form with W set (the user-mode variant) is a plain post-indexed one.
  const bool writeback = !pre || write_bit;
  if (writeback && rn == 15) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  if (state.fold_literals != 0 && rn == 15 && load && pre && !register_offset) {
    const std::uint32_t literal = pc + offset;
    if (const auto value = text_literal(state, literal, size)) {
      state.literal_ranges.push_back({literal, literal + size});
      if (rd != 15) {
        const Reg holder = has_host_holder(rd) ? host_holder(rd) : RAX;
        emit_mov_ri32(code, holder, *value);
        store_held_register(state, rd, holder);
        return true;
      }
      const std::uint8_t thumb = *value & 1;
      emit_guest_branch(state, *value & (thumb != 0 ? ~1u : ~3u), thumb);
      return false;
    }
  }

  // The address in r10, a register offset in edx.
  forget_access_holders(state);
  if (register_offset && pre) emit_register_offset(state, word, pc, RDX, RCX);
  load_operand(state, R10, rn, pc);
  if (pre && register_offset) {
    emit_alu_rr32(code, up ? ALU_ADD : ALU_SUB, R10, RDX);
  } else if (pre && offset != 0) {
    emit_alu_ri32(code, ALU_ADD, R10, offset);
  }

  if (!load) {
    // The old value of Rn when it is also the base; r15 as the address + 12.
    Reg value = RAX;
    if (rd == 15) {
      emit_mov_ri32(code, RAX, address + 12);
    } else {
      value = held_value(state, rd, RAX);
    }
    emit_guest_write(state, R10, value, size);
    if (writeback) emit_base_writeback(state, word, pc, offset);
    return true;
  }
  emit_guest_read(state, R10, size, false);
  // The loaded value wins over the written-back base.
  if (writeback && rn != rd) emit_base_writeback(state, word, pc, offset);
  if (rd != 15) {
    store_held_register(state, rd, RAX);
    return true;
  }
  const bool is_pop = !register_offset && !pre && up && (word & 0xFFF) == 4 && rn == SP;
  emit_pc_load_exit(state, is_pop);
  return false;
}

bool translate_arm_block_transfer(TranslatorState& state, std::uint32_t address,
                                  std::uint32_t word) {
  CodeBuffer& code = state.code;
  const bool pre = (word & (1u << 24)) != 0;
  const bool up = (word & (1u << 23)) != 0;
  const bool user_bank = (word & (1u << 22)) != 0;
  const bool writeback = (word & (1u << 21)) != 0;
  const bool load = (word & (1u << 20)) != 0;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const std::uint32_t list = word & 0xFFFF;
  if (user_bank || list == 0 || rn == 15) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  const auto count = static_cast<std::uint32_t>(std::popcount(list));
  const std::uint32_t start = up ? (pre ? 4u : 0u) : (pre ? 0u - 4 * count : 4 - 4 * count);
  const std::uint32_t delta = up ? 4 * count : 0u - 4 * count;
  const bool base_listed = ((list >> rn) & 1) != 0;
  const std::vector<std::uint32_t> registers = list_register_numbers(list, 0, 16);

  emit_load32(code, R8, RBX, guest_register(rn));
  if (start != 0) emit_alu_ri32(code, ALU_ADD, R8, start);
  const auto new_base_into_r9 = [&] {
    emit_load32(code, R9, RBX, guest_register(rn));
    if (delta != 0) emit_alu_ri32(code, ALU_ADD, R9, delta);
  };

  if (load) {
    // With the base listed the loaded value stays and nothing is written back.
    if (writeback && !base_listed) {
      new_base_into_r9();
      emit_store32(code, RBX, guest_register(rn), R9);
    }
    emit_transfer_list(state, true, load_items(registers));
    if ((list & 0x8000) == 0) return true;
    emit_load32(code, RAX, RBX, GUEST_PC);
    emit_pc_load_exit(state, rn == SP);
    return false;
  }
  // The base listed but not lowest stores the new base, parked in the r15 slot.
  const bool park = writeback && base_listed && registers.front() != rn;
  if (writeback) {
    new_base_into_r9();
    if (park) emit_store32(code, RBX, GUEST_PC, R9);
  }
  emit_transfer_list(state, false, store_items(registers, address + 12, rn, park));
  if (writeback) emit_store32(code, RBX, guest_register(rn), R9);
  return true;
}

}  // namespace velmor::aot::compiler_x64
