// r0 to r5 held in host registers within a block, write-through: every write still goes to the
// Context as well, so no way out of the code has anything to write back and every reader of the
// Context (the stubs, the callbacks, the interpreter, the verifier) sees the registers as they
// are. A host register holds its guest register from the read or write that filled it until the
// next label or the next instruction that may change it or the guest register behind it:
// translate_aot_thumb and translate_aot_arm forget them all before such an instruction, and
// function translation at every label. A conditional ARM instruction keeps only what was held
// before it.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::compiler_x64 {

// Whether r `index` has a host register of its own (r0 to r5), and which.
[[nodiscard]] bool has_host_holder(std::uint32_t index);
[[nodiscard]] x64::Reg host_holder(std::uint32_t index);

// Nothing is known to be held any more.
void forget_held_registers(TranslatorState& state);

// The host register that holds r `index`: its own (read from the Context first when it does not
// hold it yet), or for r6 and up `scratch`, read from the Context. Changing the register it gives
// is allowed only when store_held_register follows for the same guest register.
[[nodiscard]] x64::Reg held_register(TranslatorState& state, std::uint32_t index, x64::Reg scratch);
// The host register that holds r `index` when it is held, else `scratch` read from the Context
// (which then holds nothing); not to be changed.
[[nodiscard]] x64::Reg held_value(TranslatorState& state, std::uint32_t index, x64::Reg scratch);
// The guest access emitters work in r10 and r11: r4 and r5 are no longer held.
void forget_access_holders(TranslatorState& state);
// The held registers a slow path reads back: all of them. The callback wrappers keep r8 and r9,
// but a callback may change any guest register in the Context.
[[nodiscard]] std::uint8_t holders_to_reload(const TranslatorState& state);
// Reads the holders of the registers in `held` back from the Context.
void emit_holder_reload(x64::CodeBuffer& code, std::uint8_t held);

// dst = r `index`.
void load_held_register(TranslatorState& state, x64::Reg dst, std::uint32_t index);
// r `index` = value, in the Context and in the register that holds it. Keeps the host flags.
void store_held_register(TranslatorState& state, std::uint32_t index, x64::Reg value);

}  // namespace velmor::aot::compiler_x64
