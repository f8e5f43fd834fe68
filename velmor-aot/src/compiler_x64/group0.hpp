// The ARM group 000 (bits 27-25): data processing with a register operand, the multiplies, the
// extra transfers, swaps and exclusives, the status registers and the miscellaneous space.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Whether the block goes on after the instruction.
[[nodiscard]] bool translate_arm_group0(TranslatorState& state, std::uint32_t address,
                                        std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
