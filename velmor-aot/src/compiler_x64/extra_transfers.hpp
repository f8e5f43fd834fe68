// The memory instructions of the ARM group 000 (bits 7 and 4 set): halfword, signed and
// doubleword loads and stores, SWP and SWPB, and the exclusive loads and stores.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Whether an extra transfer keeps the held registers (but r4 and r5, which the access's own
// registers take): the halfword and signed forms but a write-back into r15 and a load into r15.
[[nodiscard]] bool extra_transfer_keeps_holders(std::uint32_t word);
// LDRH, STRH, LDRSB, LDRSH, LDRD, STRD (bits 6-5 not 00); the block goes on.
[[nodiscard]] bool translate_arm_extra_transfer(TranslatorState& state, std::uint32_t address,
                                                std::uint32_t word);
// SWP and SWPB (bit 23 clear), LDREX and STREX and their sizes (bit 23 set); goes on.
[[nodiscard]] bool translate_arm_swap_exclusive(TranslatorState& state, std::uint32_t address,
                                                std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
