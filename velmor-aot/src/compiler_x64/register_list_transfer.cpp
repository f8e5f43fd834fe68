/*
 * Emits the transfer of a list of words between guest memory and core registers, VFP singles or
 * constants. A list of several items first tests at run time whether it fits on one mapped page;
 * if so, the words move directly through one host pointer. Otherwise the emitted code goes word by
 * word through the guest access helpers, starting again from the address in r8d.
 */
#include "velmor-aot/src/compiler_x64/register_list_transfer.hpp"

#include <algorithm>

#include "velmor-aot/src/compiler_x64/guest_access.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

std::int32_t single_slot(const TransferItem& item) {
  return static_cast<std::int32_t>(4 * item.reg);
}

}  // namespace

// Mask 0x8013 with the range 0 to 8 gives r0, r1 and r4; bit 15 falls outside.
std::vector<TransferItem> list_register_items(std::uint32_t mask, std::uint32_t first,
                                              std::uint32_t end) {
  return load_items(list_register_numbers(mask, first, end));
}

// On a load, an item that is not a Single goes to the core slot of its reg, so constants belong in
// store lists.
void emit_item_transfer(TranslatorState& state, bool load, const TransferItem& item) {
  CodeBuffer& code = state.code;
  if (load) {
    emit_guest_read(state, R10, 4, false);
    if (item.kind == TransferKind::Single) {
      emit_load64(code, RCX, RBX, VFP_POINTER);
      emit_store32(code, RCX, single_slot(item), RAX);
    } else {
      emit_store32(code, RBX, guest_register(item.reg), RAX);
    }
    return;
  }
  if (item.kind == TransferKind::Constant) {
    emit_mov_ri32(code, RAX, item.constant);
  } else if (item.kind == TransferKind::Single) {
    emit_load64(code, RCX, RBX, VFP_POINTER);
    emit_load32(code, RAX, RCX, single_slot(item));
  } else {
    emit_load32(code, RAX, RBX, guest_register(item.reg));
  }
  emit_guest_write(state, R10, RAX, 4);
}

void emit_item_list_transfer(TranslatorState& state, bool load,
                             const std::vector<TransferItem>& items) {
  CodeBuffer& code = state.code;
  if (items.size() == 1) {
    emit_mov_rr32(code, R10, R8);
    emit_item_transfer(state, load, items[0]);
    return;
  }
  const auto count = static_cast<std::int32_t>(items.size());
  // The last byte on the first word's page, and that page mapped.
  emit_mov_rr32(code, RCX, R8);
  emit_alu_ri32(code, ALU_AND, RCX, 0xFFF);
  // Offset of the list's last byte: from 0xFF8 two words end at 0xFFF and stay on the page, three
  // end at 0x1003 and take the slow path.
  emit_lea64(code, RDX, RCX, 4 * count - 1);
  emit_alu_ri32(code, ALU_CMP, RDX, 0x1000);
  const std::size_t page_end = emit_jcc_rel32(code, CC_AE);
  emit_mov_rr32(code, RDX, R8);
  emit_shift_ri32(code, SHIFT_SHR, RDX, 12);
  // rsi = the 8-byte entry for the page number, from the table at r12 for loads or r13 for stores;
  // zero sends the list to the slow path.
  emit_mem_index_op(code, 0, true, 0x8B, false, 0, RSI, load ? R12 : R13, RDX, 3);
  emit_test_rr64(code, RSI, RSI);
  const std::size_t unmapped = emit_jcc_rel32(code, CC_E);
  emit_alu_rr64(code, ALU_ADD, RSI, RCX);
  const bool has_single = std::any_of(items.begin(), items.end(), [](const TransferItem& i) {
    return i.kind == TransferKind::Single;
  });
  // rdx is free for the VFP pointer now that the page number has been used.
  if (has_single) emit_load64(code, RDX, RBX, VFP_POINTER);
  for (std::int32_t i = 0; i < count; ++i) {
    const TransferItem& item = items[static_cast<std::size_t>(i)];
    const std::int32_t d = 4 * i;
    const Reg file = item.kind == TransferKind::Single ? RDX : RBX;
    const std::int32_t slot =
        item.kind == TransferKind::Single ? single_slot(item) : guest_register(item.reg);
    if (load) {
      emit_load32(code, RAX, RSI, d);
      emit_store32(code, file, slot, RAX);
    } else if (item.kind == TransferKind::Constant) {
      emit_mov_mi32(code, RSI, d, item.constant);
    } else {
      emit_load32(code, RAX, file, slot);
      emit_store32(code, RSI, d, RAX);
    }
  }
  const std::size_t done = emit_jmp_rel32(code);
  // Both failed tests land here before any word has moved, so the slow path can begin with the
  // first item.
  patch_rel32(code, page_end, code.size());
  patch_rel32(code, unmapped, code.size());
  for (std::int32_t i = 0; i < count; ++i) {
    // The address is rebuilt from r8d for each item, so r10d need not survive an access; the
    // 32-bit addition wraps from 0xFFFFFFFC to 0.
    emit_mov_rr32(code, R10, R8);
    if (i != 0) emit_alu_ri32(code, ALU_ADD, R10, static_cast<std::uint32_t>(4 * i));
    emit_item_transfer(state, load, items[static_cast<std::size_t>(i)]);
  }
  patch_rel32(code, done, code.size());
}

}  // namespace velmor::aot::compiler_x64
