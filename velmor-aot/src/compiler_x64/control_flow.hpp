// The control-flow emitters every translator uses: condition tests, branches to labels and to any
// guest address, guest calls, supervisor calls, the interpreter fallback and the exit test, with
// the small helpers that record jumps and calls for later binding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/src/x64/registers.hpp"
#include "velmor-aot/src/x64/stubs.hpp"

namespace velmor::aot::compiler_x64 {

// Condition 14: always.
inline constexpr std::uint32_t COND_ALWAYS = 14;

// E8 or E9 to a runtime stub, bound at layout.
void emit_stub_call(TranslatorState& state, x64::Stub stub);
void emit_stub_jump(TranslatorState& state, x64::Stub stub);
// jmp or jcc to the function's return path, bound when the function closes.
void emit_return_jump(TranslatorState& state);
void emit_return_jcc(TranslatorState& state, x64::Cond cc);

// Sets the host flags from r15d for an ARM condition 0 to 13; the x86 condition under which
// the guest condition holds. HI to LE change eax.
[[nodiscard]] x64::Cond emit_condition_test(TranslatorState& state, std::uint32_t condition);

// Tests the condition and jumps over what follows when it fails; the position of the jump's
// field, for patch_condition_skip once the skipped code is written.
[[nodiscard]] std::size_t emit_condition_skip(TranslatorState& state, std::uint32_t condition);
void patch_condition_skip(x64::CodeBuffer& code, std::size_t position);

// jcc (or jmp for condition 14) to the label of `target` in this function.
void emit_label_branch(TranslatorState& state, std::uint32_t condition, std::uint32_t target);

// A jump to any guest address: a label of this function, another function's start, or the
// dispatch stub.
void emit_guest_branch(TranslatorState& state, std::uint32_t target, std::uint8_t target_thumb);

// A guest call (BL, BLX immediate): r14 = `return_address` (bit 0: the caller is Thumb).
void emit_guest_call(TranslatorState& state, std::uint32_t return_address, std::uint32_t target,
                     std::uint8_t target_thumb);

// Leaves with EXIT_SVC, r15 = `next`.
void emit_supervisor_call(TranslatorState& state, std::uint32_t next, std::uint32_t number);

// Runs one instruction in the interpreter and leaves when that set `exit`.
void emit_interpreter_fallback(TranslatorState& state, std::uint32_t address,
                               std::uint32_t instruction);

// Leaves the function when `exit` is not 0.
void emit_exit_test(TranslatorState& state);

}  // namespace velmor::aot::compiler_x64
