// Thumb data processing: shifts by an immediate, the three-register and immediate additions and
// subtractions, the immediate group and the sixteen register operations.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Group 000: LSL, LSR, ASR by an immediate, ADD and SUB of a register or a three-bit immediate.
void translate_thumb_shift_add(TranslatorState& state, std::uint16_t half);
// Group 001: MOV, CMP, ADD and SUB with an eight-bit immediate.
void translate_thumb_immediate(TranslatorState& state, std::uint16_t half);
// Group 010000: AND to MVN on two low registers.
void translate_thumb_register_op(TranslatorState& state, std::uint16_t half);

}  // namespace velmor::aot::compiler_x64
