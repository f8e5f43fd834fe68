// Runs of consecutive guest words moved to or from registers: one page lookup when the run lies
// on one mapped page, one access per word otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

enum class TransferKind : std::uint8_t {
  Core = 0,      // a guest core register
  Constant = 1,  // a constant word (stores only)
  Single = 2,    // a VFP single-precision register
};

// One word of a transfer: item i is at byte offset 4*i from the address in r8d.
struct TransferItem {
  TransferKind kind = TransferKind::Core;
  std::uint8_t reg = 0;
  std::uint32_t constant = 0;
  friend bool operator==(const TransferItem&, const TransferItem&) = default;
};

// The set bits of `mask` from `first` up to `end`, increasing.
[[nodiscard]] std::vector<std::uint32_t> list_register_numbers(std::uint32_t mask,
                                                               std::uint32_t first,
                                                               std::uint32_t end);
[[nodiscard]] std::vector<TransferItem> load_items(const std::vector<std::uint32_t>& registers);
// r15 as the constant `pc_value`; with `base_parked`, `base` as the r15 slot.
[[nodiscard]] std::vector<TransferItem> store_items(const std::vector<std::uint32_t>& registers,
                                                    std::uint32_t pc_value, std::uint32_t base,
                                                    bool base_parked);

// Core and constant items as consecutive words from the address in r8d (at least one item).
void emit_transfer_list(TranslatorState& state, bool load, const std::vector<TransferItem>& items);

}  // namespace velmor::aot::compiler_x64
