// VFP register transfers (VMOV between core and VFP registers, VMRS, VMSR) and the VFP loads
// and stores (VLDR, VSTR, VLDM, VSTM and the two-register moves) in ARM state.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-aot/src/compiler_x64/transfer_list.hpp"
#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// The single-register items of `count` registers from `first`: singles first, first + 1, ...,
// doubles as their two words each; register numbers modulo 32.
[[nodiscard]] std::vector<TransferItem> vfp_transfer_items(std::uint32_t first, bool is_double,
                                                           std::uint32_t count);

// A coprocessor register transfer (bits 27-24 = 1110, bit 4 set) of coprocessor 10 or 11.
void translate_vfp_register_transfer(TranslatorState& state, std::uint32_t address,
                                     std::uint32_t word);
// A coprocessor load or store (bits 27-25 = 110) of coprocessor 10 or 11.
void translate_vfp_load_store(TranslatorState& state, std::uint32_t address, std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
