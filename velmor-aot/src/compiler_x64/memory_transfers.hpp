// LDR, STR, LDRB and STRB; LDM and STM.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Whether the single transfer keeps the held registers (but r4 and r5, which the access's own
// registers take): all but a write-back into r15 and a load into r15.
[[nodiscard]] bool single_transfer_keeps_holders(std::uint32_t word);
// Bits 27-26 = 01 (a register offset when bit 25 is set); false after a load into r15.
[[nodiscard]] bool translate_arm_single_transfer(TranslatorState& state, std::uint32_t address,
                                                 std::uint32_t word);
// Bits 27-25 = 100; false after a load of r15.
[[nodiscard]] bool translate_arm_block_transfer(TranslatorState& state, std::uint32_t address,
                                                std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
