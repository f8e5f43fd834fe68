// The ARM instruction dispatcher: one instruction whose condition is not 15, its condition
// already tested by the function translation, to the translator of its family. Families that
// have no translator here run through the interpreter fallback.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Whether execution may go on at the next address.
[[nodiscard]] bool translate_aot_arm(TranslatorState& state, std::uint32_t address,
                                     std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
