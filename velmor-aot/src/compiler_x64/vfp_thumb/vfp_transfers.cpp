// VFP register transfers, VMRS and VMSR, and the VFP loads and stores over item lists.
#include "velmor-aot/src/compiler_x64/vfp_thumb/vfp_transfers.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/register_list_transfer.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"
#include "velmor-aot/src/x64/stubs.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// Emits x64 code that moves data between the VFP register file, the core registers, FPSCR and
// guest memory. The file is treated as 32-bit words, with a double as two consecutive words, low
// word first. Loads and stores put the start address in R8 and pass a list of word items to
// emit_item_list_transfer; a literal load may instead become constants stored at translation time.
// Register forms not handled here go to the interpreter fallback.
std::int32_t vfp_word_slot(std::uint32_t word_index) {
  return static_cast<std::int32_t>(4 * word_index);
}

// Bits 27-21 = 1100010: two core registers and two consecutive VFP words.
void translate_two_register_move(TranslatorState& state, std::uint32_t address,
                                 std::uint32_t word) {
  CodeBuffer& code = state.code;
  const std::uint32_t rt = (word >> 12) & 0xF;
  const std::uint32_t rt2 = (word >> 16) & 0xF;
  if (rt == 15 || rt2 == 15) {
    emit_interpreter_fallback(state, address, word);
    return;
  }
  const bool is_double = (word & 0x100) != 0;
  const std::uint32_t first =
      is_double ? 2 * (word & 0xF) : ((word & 0xF) << 1 | ((word >> 5) & 1));
  // A pair that starts at s31 continues at s0. A double starts at an even word, so d3 uses words 6
  // and 7.
  const std::uint32_t second = (first + 1) % 32;
  emit_load64(code, RAX, RBX, VFP_POINTER);
  if ((word & (1u << 20)) == 0) {
    emit_load32(code, RCX, RBX, guest_register(rt));
    emit_store32(code, RAX, vfp_word_slot(first), RCX);
    emit_load32(code, RCX, RBX, guest_register(rt2));
    emit_store32(code, RAX, vfp_word_slot(second), RCX);
  } else {
    // Rt2 last, so it wins when both name one register.
    emit_load32(code, RCX, RAX, vfp_word_slot(first));
    emit_store32(code, RBX, guest_register(rt), RCX);
    emit_load32(code, RCX, RAX, vfp_word_slot(second));
    emit_store32(code, RBX, guest_register(rt2), RCX);
  }
}

// A VLDR from the text with the option on: the words written as constants.
bool fold_vfp_literal(TranslatorState& state, std::uint32_t address, std::uint32_t word,
                      std::uint32_t first, bool is_double) {
  // Each false return comes before anything is emitted, so the caller can go on with the ordinary
  // load.
  if (state.fold_literals == 0) return false;
  const std::uint32_t offset = (word & 0xFF) * 4;
  // The PC reads as the instruction's address plus 8: at 0x1000 with an immediate of 4 words
  // upward, the literal is at 0x1018.
  const std::uint32_t ea = (word & (1u << 23)) != 0 ? address + 8 + offset : address + 8 - offset;
  const std::uint32_t size = is_double ? 8 : 4;
  // The whole literal must lie in the text, since its bytes are read below without further checks.
  if (!state.text.contains(ea, size)) return false;
  CodeBuffer& code = state.code;
  emit_load64(code, RAX, RBX, VFP_POINTER);
  const std::size_t at = ea - state.text.base;
  for (std::uint32_t i = 0; i < size / 4; ++i) {
    std::uint32_t value = 0;
    for (std::uint32_t b = 0; b < 4; ++b) {
      // Little-endian assembly: the bytes 78 56 34 12 become 0x12345678.
      value |= std::uint32_t{state.text.bytes[at + 4 * i + b]} << (8 * b);
    }
    const std::uint32_t slot = is_double ? 2 * first + i : first;
    emit_mov_mi32(code, RAX, vfp_word_slot(slot), value);
  }
  // Records the half-open range of text whose contents are now baked into the emitted code.
  state.literal_ranges.push_back({ea, ea + size});
  return true;
}

}  // namespace

std::vector<TransferItem> vfp_transfer_items(std::uint32_t first, bool is_double,
                                             std::uint32_t count) {
  std::vector<TransferItem> items;
  const auto single = [&items](std::uint32_t reg) {
    // The modulo wraps a list past the end of the file: two doubles from d15 give words 30, 31, 0
    // and 1.
    items.push_back({TransferKind::Single, static_cast<std::uint8_t>(reg % 32), 0});
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    if (is_double) {
      single(2 * (first + i));
      single(2 * (first + i) + 1);
    } else {
      single(first + i);
    }
  }
  return items;
}

void translate_vfp_register_transfer(TranslatorState& state, std::uint32_t address,
                                     std::uint32_t word) {
  CodeBuffer& code = state.code;
  const std::uint32_t opc1 = (word >> 21) & 7;
  const bool to_core = (word & (1u << 20)) != 0;
  const std::uint32_t rt = (word >> 12) & 0xF;
  const std::uint32_t vn = (word >> 16) & 0xF;
  const bool is_double = (word & 0x100) != 0;
  if ((opc1 == 0 || (opc1 == 1 && is_double)) && rt != 15) {
    // For a double, opc1 = 1 selects the upper word, so d2 gives word 5.
    const std::uint32_t s = opc1 == 1 ? vn << 1 | 1 : vn << 1 | ((word >> 7) & 1);
    emit_load64(code, RCX, RBX, VFP_POINTER);
    if (to_core) {
      emit_load32(code, RAX, RCX, vfp_word_slot(s));
      emit_store32(code, RBX, guest_register(rt), RAX);
    } else {
      emit_load32(code, RAX, RBX, guest_register(rt));
      emit_store32(code, RCX, vfp_word_slot(s), RAX);
    }
    return;
  }
  // System register 1 is FPSCR; the other system registers reach the fallback at the end.
  if (opc1 == 7 && vn == 1) {
    emit_load64(code, RCX, RBX, FPSCR_POINTER);
    if (to_core) {
      emit_load32(code, RAX, RCX, 0);
      if (rt == 15) {
        // APSR_nzcv: the guest flags become FPSCR's.
        emit_flags_from_psr(code, RAX, RDX);
      } else {
        emit_store32(code, RBX, guest_register(rt), RAX);
      }
      return;
    }
    if (rt == 15) {
      // The PC has no value to load from a guest register slot here, so its architectural value is
      // written as a constant.
      emit_mov_ri32(code, RAX, address + 8);
    } else {
      emit_load32(code, RAX, RBX, guest_register(rt));
    }
    emit_store32(code, RCX, 0, RAX);
    // The new rounding mode and flush-to-zero hold from the next instruction.
    emit_mxcsr_from_fpscr(code);
    return;
  }
  emit_interpreter_fallback(state, address, word);
}

void translate_vfp_load_store(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  CodeBuffer& code = state.code;
  // This pattern lies inside the load and store space, so it has to be recognised before the
  // addressing bits are decoded.
  if (((word >> 21) & 0x7F) == 0b1100010) {
    translate_two_register_move(state, address, word);
    return;
  }
  const bool pre = (word & (1u << 24)) != 0;
  const bool up = (word & (1u << 23)) != 0;
  const bool writeback = (word & (1u << 21)) != 0;
  const bool load = (word & (1u << 20)) != 0;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const std::uint32_t imm8 = word & 0xFF;
  const bool is_double = (word & 0x100) != 0;
  const std::uint32_t vd = (word >> 12) & 0xF;
  const std::uint32_t first = is_double ? vd : (vd << 1 | ((word >> 22) & 1));
  if (rn == 15 && writeback) {
    emit_interpreter_fallback(state, address, word);
    return;
  }
  // Pre-indexed without writeback is the VLDR and VSTR form, where the immediate is an offset and
  // not a register count.
  const bool single_register = pre && !writeback;
  if (single_register && load && rn == 15 &&
      fold_vfp_literal(state, address, word, first, is_double)) {
    return;
  }
  // Subtraction is done as a 32-bit wrapping add: 4 words down is 0xFFFFFFF0.
  const std::uint32_t full = up ? imm8 * 4 : 0u - imm8 * 4;
  std::uint32_t start = 0;
  // Downward forms start at the lowest address, and upward lists start at the base itself. With a
  // base of 0x1000 and 4 words, these are 0xFF0 and 0x1000.
  if (!up) {
    start = 0u - imm8 * 4;
  } else if (pre && !writeback) {
    start = imm8 * 4;
  }
  if (rn == 15) {
    emit_mov_ri32(code, R8, address + 8);
  } else {
    emit_load32(code, R8, RBX, guest_register(rn));
  }
  if (start != 0) emit_alu_ri32(code, ALU_ADD, R8, start);
  std::uint32_t count = 1;
  if (!single_register) {
    // An odd count for doubles rounds down, but the writeback still uses the full immediate: 5
    // words move two doubles and change the base by 20 bytes.
    count = is_double ? imm8 / 2 : imm8;
    if (count == 0) count = 1;
  }
  emit_item_list_transfer(state, load, vfp_transfer_items(first, is_double, count));
  if (!writeback) return;
  // R8 must still hold the start address after the transfer. A downward list is already at its
  // final base, while an upward one still has to add the full size.
  if (start != full) emit_alu_ri32(code, ALU_ADD, R8, full - start);
  emit_store32(code, RBX, guest_register(rn), R8);
}

}  // namespace velmor::aot::compiler_x64
