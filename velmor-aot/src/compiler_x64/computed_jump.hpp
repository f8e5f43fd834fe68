// Computed jumps (writes of r15 from a register or a load): a target that is a label of the
// function is found in a table after the function's code, any other in the dispatch cache, and
// both are jumped to from the site itself; what neither finds goes to the dispatch stub.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::compiler_x64 {

// After r15 and `thumb` have been written from `target` (bit 0 the Thumb bit; an ARM address
// with bit 0 clear): the jump.
void emit_computed_jump(TranslatorState& state, x64::Reg target);

// Writes the label table after the function's code when a computed jump uses it. `labels`:
// the recorded labels and their positions, ascending by address.
void close_label_table(TranslatorState& state,
                       std::span<const std::pair<std::uint32_t, std::uint64_t>> labels);

}  // namespace velmor::aot::compiler_x64
