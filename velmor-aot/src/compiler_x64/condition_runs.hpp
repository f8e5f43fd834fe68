// Runs of ARM instructions under one condition behind one condition skip: an instruction that
// leaves the flags alone keeps the skip open for the next one under the same condition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

struct ConditionRun {
  bool open = false;
  std::uint32_t condition = 0;
  std::size_t field = 0;  // the skip's jcc field
  std::uint8_t held = 0;  // what was held before the skip
};

// Whether the ARM instruction `word` writes no flag and goes on after its code: data processing
// without S and with no r15 destination, and the single loads and stores but into r15.
[[nodiscard]] bool leaves_flags_alone(std::uint32_t word);
// The skip of an instruction under `condition`: the open one when it has that condition.
void enter_condition_run(TranslatorState& state, ConditionRun& run, std::uint32_t condition);
// The open skip lands here; what the run filled is held only where it ran.
void close_condition_run(TranslatorState& state, ConditionRun& run);

}  // namespace velmor::aot::compiler_x64
