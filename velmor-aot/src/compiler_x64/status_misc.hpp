// MRS and MSR of the CPSR, and the miscellaneous ARM instructions of the group 000 status
// space: BX, BLX with a register, CLZ and the saturating additions and subtractions.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// MRS (bit 21 clear) or MSR (bit 21 set) with an immediate (bit 25) or a register; goes on.
[[nodiscard]] bool translate_arm_status(TranslatorState& state, std::uint32_t address,
                                        std::uint32_t word);
// BX: the block ends.
[[nodiscard]] bool translate_arm_bx(TranslatorState& state, std::uint32_t address,
                                    std::uint32_t word);
// BLX with a register: a guest call; the block goes on after it.
[[nodiscard]] bool translate_arm_blx_register(TranslatorState& state, std::uint32_t address,
                                              std::uint32_t word);
[[nodiscard]] bool translate_arm_clz(TranslatorState& state, std::uint32_t address,
                                     std::uint32_t word);
// QADD, QSUB, QDADD, QDSUB.
[[nodiscard]] bool translate_arm_saturating(TranslatorState& state, std::uint32_t address,
                                            std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
