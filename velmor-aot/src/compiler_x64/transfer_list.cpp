/*
 * Builds lists of words to transfer from a register mask and emits the code that moves them
 * between guest memory and the guest registers. A list that lies on one mapped page is copied
 * through a single host pointer; otherwise each word is accessed separately. The address stays in
 * r8 through the emitted code, and the order of the list is the order in memory.
 */
#include "velmor-aot/src/compiler_x64/transfer_list.hpp"

#include "velmor-aot/src/compiler_x64/guest_access.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// One word at the address in `address`.
void emit_single_item(TranslatorState& state, bool load, const TransferItem& item, Reg address) {
  // A read leaves its word in eax, from where it goes to the register's slot. A write takes its
  // value in esi.
  if (load) {
    emit_guest_read(state, address, 4, false);
    emit_store32(state.code, RBX, guest_register(item.reg), RAX);
    return;
  }
  if (item.kind == TransferKind::Constant) {
    emit_mov_ri32(state.code, RSI, item.constant);
  } else {
    emit_load32(state.code, RSI, RBX, guest_register(item.reg));
  }
  emit_guest_write(state, address, RSI, 4);
}

}  // namespace

// Lower registers come first and so get lower addresses. The bit at `end` is left out, and a mask
// with no bits in range gives an empty list.
std::vector<std::uint32_t> list_register_numbers(std::uint32_t mask, std::uint32_t first,
                                                 std::uint32_t end) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t i = first; i < end; ++i) {
    if ((mask >> i) & 1) numbers.push_back(i);
  }
  return numbers;
}

std::vector<TransferItem> load_items(const std::vector<std::uint32_t>& registers) {
  std::vector<TransferItem> items;
  for (const std::uint32_t r : registers) {
    items.push_back({TransferKind::Core, static_cast<std::uint8_t>(r), 0});
  }
  return items;
}

// Registers 1, 2 and 15 with base 2 parked become core 1, core 15 and the constant pc_value. The
// test for r15 comes first, so a stored r15 never reads the slot that may hold the parked base.
std::vector<TransferItem> store_items(const std::vector<std::uint32_t>& registers,
                                      std::uint32_t pc_value, std::uint32_t base,
                                      bool base_parked) {
  std::vector<TransferItem> items;
  for (const std::uint32_t r : registers) {
    if (r == 15) {
      items.push_back({TransferKind::Constant, 0, pc_value});
    } else if (r == base && base_parked) {
      items.push_back({TransferKind::Core, 15, 0});
    } else {
      items.push_back({TransferKind::Core, static_cast<std::uint8_t>(r), 0});
    }
  }
  return items;
}

void emit_transfer_list(TranslatorState& state, bool load, const std::vector<TransferItem>& items) {
  CodeBuffer& code = state.code;
  // A single word needs no test of the whole run, since the single access deals with its own page.
  if (items.size() == 1) {
    emit_single_item(state, load, items[0], R8);
    return;
  }
  const auto count = static_cast<std::uint32_t>(items.size());
  // The whole run on the first word's page, and that page mapped.
  emit_mov_rr32(code, RAX, R8);
  emit_alu_ri32(code, ALU_AND, RAX, 0xFFF);
  emit_mov_rr32(code, RCX, RAX);
  // The page offset of the run's last byte. Two words at 0xFF8 end at 0xFFF and pass; at 0xFFC
  // they end at 0x1003 and take the path by words.
  emit_alu_ri32(code, ALU_ADD, RCX, 4 * count - 1);
  emit_alu_ri32(code, ALU_CMP, RCX, 0xFFF);
  const std::size_t page_end = emit_jcc_rel32(code, CC_A);
  emit_mov_rr32(code, RCX, R8);
  emit_shift_ri32(code, SHIFT_SHR, RCX, 12);
  // Loads go through the table in r12 and stores through the one in r13, indexed by page number. A
  // zero entry means the page has no host pointer, so the run falls back to single accesses.
  emit_mem_index_op(code, 0, true, 0x8B, false, 0, RDX, load ? R12 : R13, RCX, 3);
  emit_test_rr64(code, RDX, RDX);
  const std::size_t unmapped = emit_jcc_rel32(code, CC_E);
  // Adds the offset within the page, so rdx is the host address of the first word.
  emit_alu_rr64(code, ALU_ADD, RDX, RAX);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TransferItem& item = items[i];
    const auto d = static_cast<std::int32_t>(4 * i);
    if (load) {
      emit_load32(code, RAX, RDX, d);
      emit_store32(code, RBX, guest_register(item.reg), RAX);
    } else if (item.kind == TransferKind::Constant) {
      emit_mov_mi32(code, RDX, d, item.constant);
    } else {
      emit_load32(code, RAX, RBX, guest_register(item.reg));
      emit_store32(code, RDX, d, RAX);
    }
  }
  const std::size_t done = emit_jmp_rel32(code);
  patch_rel32(code, page_end, code.size());
  patch_rel32(code, unmapped, code.size());
  // Each word tries its own page, and calls the stub only for itself.
  for (std::uint32_t i = 0; i < count; ++i) {
    // The address is built anew from r8 for each word, so r8 must survive every single access
    // while r10 need not.
    emit_mov_rr32(code, R10, R8);
    if (i != 0) emit_alu_ri32(code, ALU_ADD, R10, 4 * i);
    emit_single_item(state, load, items[i], R10);
  }
  patch_rel32(code, done, code.size());
}

}  // namespace velmor::aot::compiler_x64
