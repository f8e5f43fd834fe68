// The ARMv6 media instructions (bits 27-25 = 011, bit 4 set): parallel arithmetic through its
// callback; packing, saturation, extension, byte reversal, selection, the dual and
// most-significant-word multiplies and the sums of absolute differences inline.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Always lets the block go on.
[[nodiscard]] bool translate_arm_media(TranslatorState& state, std::uint32_t address,
                                       std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
