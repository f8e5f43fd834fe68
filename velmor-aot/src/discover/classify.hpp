// The branch classifiers: one ARM or Thumb instruction's effect on the flow of control. Pure;
// every instruction value is accepted.
#pragma once

#include <cstdint>
#include <optional>

#include "velmor-aot/src/discover/insn_flow.hpp"

namespace velmor::aot::discover {

// An ARM word at `address`; the result's length is 4.
[[nodiscard]] InsnFlow classify_arm_insn(std::uint32_t word, std::uint32_t address);

// The data-processing space (bits 27-26 = 00, bits 27-25 not 100 or 101) by the word and its Rd
// and Rn fields.
[[nodiscard]] FlowKind classify_arm_data_processing(std::uint32_t word, std::uint32_t rd,
                                                    std::uint32_t rn);

// A Thumb halfword at `address` and the one after it, absent where the code ends first.
[[nodiscard]] InsnFlow classify_thumb_insn(std::uint16_t first, std::optional<std::uint16_t> next,
                                           std::uint32_t address);

}  // namespace velmor::aot::discover
