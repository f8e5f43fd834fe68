// Guest loads and stores of compiled code: an inline probe of the host page tables (r12 reads,
// r13 writes) with the runtime's read and write stubs as the slow path.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::compiler_x64 {

// The slow paths are written out of line by emit_slow_paths, which function translation calls
// after the function's code.
// `size` (1, 2 or 4) bytes at the address in `address` (r8-r15) into eax, zero-extended or, with
// `sign_extend`, sign-extended. Changes eax, ecx, rdx, r10 and on the slow path the caller-saved
// registers but r8 and r9.
void emit_guest_read(TranslatorState& state, x64::Reg address, std::uint32_t size,
                     bool sign_extend);
// The low `size` bytes of `value` (any register but r10 and r11) at the address in `address`
// (r8-r15 but r11).
void emit_guest_write(TranslatorState& state, x64::Reg address, x64::Reg value, std::uint32_t size);
// The slow paths of the accesses written since the last call, each jumping back after its
// access; where no code runs into them.
void emit_slow_paths(TranslatorState& state);

}  // namespace velmor::aot::compiler_x64
