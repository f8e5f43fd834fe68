// Thumb loads and stores: the literal pool, register and immediate offsets, halfwords, the
// stack-relative words, address generation, the miscellaneous group (stack adjustment,
// extensions, PUSH and POP, byte reversal, the no-ops) and LDMIA and STMIA.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Group 01001.
void translate_thumb_literal_load(TranslatorState& state, std::uint32_t address,
                                  std::uint16_t half);
// Group 0101.
void translate_thumb_register_offset(TranslatorState& state, std::uint16_t half);
// Groups 011, 1000 and 1001.
void translate_thumb_immediate_offset(TranslatorState& state, std::uint16_t half);
// Group 1010.
void translate_thumb_address(TranslatorState& state, std::uint32_t address, std::uint16_t half);
// Group 1011; whether execution may go on after it.
[[nodiscard]] bool translate_thumb_misc(TranslatorState& state, std::uint32_t address,
                                        std::uint16_t half);
// Group 1100.
void translate_thumb_block_transfer(TranslatorState& state, std::uint16_t half);

}  // namespace velmor::aot::compiler_x64
