// The ARM data-processing forms that work in the held registers (held_registers.hpp): no r15
// operand or destination.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Whether the data-processing instruction `word` is one of them.
[[nodiscard]] bool uses_held_registers(std::uint32_t word);

// One of them: reads and writes r0 to r5 through their holders and leaves the others alone.
void translate_held_data_processing(TranslatorState& state, std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
