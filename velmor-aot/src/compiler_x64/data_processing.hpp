// The sixteen ARM ALU operations with an immediate or register second operand.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::compiler_x64 {

// One data-processing instruction (bit 25 set: immediate operand); whether the block goes on.
[[nodiscard]] bool translate_arm_data_processing(TranslatorState& state, std::uint32_t address,
                                                 std::uint32_t word);

// mov dst, r[reg], or the constant `pc` for r15.
void emit_load_guest_register(TranslatorState& state, x64::Reg dst, std::uint32_t reg,
                              std::uint32_t pc);

}  // namespace velmor::aot::compiler_x64
