// The Thumb instruction translator: one instruction of a Thumb function, given its halfword and
// the one after it (0 when there is none). What has no translator here runs through the
// interpreter fallback.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Whether execution may fall through to the next instruction.
[[nodiscard]] bool translate_aot_thumb(TranslatorState& state, std::uint32_t address,
                                       std::uint16_t first, std::uint16_t second);

}  // namespace velmor::aot::compiler_x64
