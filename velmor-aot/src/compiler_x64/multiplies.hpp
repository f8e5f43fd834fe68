// The multiplies of the ARM group 000: 32- and 64-bit (bits 7-4 = 1001, bit 24 clear) and the
// signed halfword multiplies (bits 24-23 = 10, bit 20 clear, bit 7 set, bit 4 clear).
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Whether a multiply or halfword multiply keeps the held registers: all but the interpreted
// ones (with r15 as a destination).
[[nodiscard]] bool multiply_keeps_holders(std::uint32_t word);
// MUL, MLA, UMAAL, UMULL, UMLAL, SMULL, SMLAL; the block goes on.
[[nodiscard]] bool translate_arm_multiply(TranslatorState& state, std::uint32_t address,
                                          std::uint32_t word);
// SMLAxy, SMLAWy, SMULWy, SMLALxy, SMULxy; the block goes on.
[[nodiscard]] bool translate_arm_halfword_multiply(TranslatorState& state, std::uint32_t address,
                                                   std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
