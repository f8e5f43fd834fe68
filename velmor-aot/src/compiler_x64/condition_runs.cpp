/*
 * Lets neighbouring ARM instructions share one condition test. Entering under another condition
 * first closes the open run, which binds its jump to the current end of code, and closing with no
 * run open does nothing.
 */
#include "velmor-aot/src/compiler_x64/condition_runs.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"

namespace velmor::aot::compiler_x64 {

bool leaves_flags_alone(std::uint32_t word) {
  const std::uint32_t group = (word >> 25) & 7;
  const bool bit20 = (word & (1u << 20)) != 0;  // S, or L of a transfer
  const std::uint32_t rd = (word >> 12) & 0xF;
  if (group == 0b010 || (group == 0b011 && (word & (1u << 4)) == 0)) {
    // A write-back into r15 is the interpreter's.
    const bool writeback = (word & (1u << 24)) == 0 || (word & (1u << 21)) != 0;
    if (writeback && ((word >> 16) & 0xF) == 15) return false;
    return !bit20 || rd != 15;
  }
  if (group > 0b001 || bit20 || rd == 15) return false;
  // Opcodes 8 to 11 without S are not compares but status-register and miscellaneous instructions.
  const bool status_space = ((word >> 23) & 3) == 0b10;
  return !status_space && (group == 1 || (word & 0x90) != 0x90);
}

void enter_condition_run(TranslatorState& state, ConditionRun& run, std::uint32_t condition) {
  if (run.open && run.condition == condition) return;
  close_condition_run(state, run);
  run.held = state.held_registers;
  run.field = emit_condition_skip(state, condition);
  run.condition = condition;
  run.open = true;
}

void close_condition_run(TranslatorState& state, ConditionRun& run) {
  if (!run.open) return;
  patch_condition_skip(state.code, run.field);
  // The run may have been skipped, so its fills do not count: 0b0011 before and 0b0110 after leave
  // 0b0010.
  state.held_registers &= run.held;
  run.open = false;
}

}  // namespace velmor::aot::compiler_x64
