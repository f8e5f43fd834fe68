// Register lists of the Thumb and VFP transfers: core, constant and VFP single items as
// consecutive words from the address in r8d, one page lookup when the list lies on one page.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-aot/src/compiler_x64/transfer_list.hpp"
#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// A core item for every set bit of `mask` in [first, end), increasing.
[[nodiscard]] std::vector<TransferItem> list_register_items(std::uint32_t mask, std::uint32_t first,
                                                            std::uint32_t end);
// The whole list (at least one item) from the address in r8d, which it keeps.
void emit_item_list_transfer(TranslatorState& state, bool load,
                             const std::vector<TransferItem>& items);
// One item at the address in r10d.
void emit_item_transfer(TranslatorState& state, bool load, const TransferItem& item);

}  // namespace velmor::aot::compiler_x64
