// A generated function's body turned to keep guest registers, flags, VFP registers and fpscr in
// C locals, with the budget and the page tables: the locals declared, SYNC_IN and SYNC_OUT
// defined for the function, each SYNC_OUT storing what may be dirty where it stands, and the
// budget checks sent to a few shared ways out that store what their blocks still need.
#pragma once

#include <string>
#include <string_view>

#include "castforge/src/codegen/locals/slots.hpp"

namespace castforge::codegen::locals {

// The body without head and closing brace, every access on the context; its last line is
// "    OUT_OF_BUDGET();" and each budget check a line of its own ending in ");".
[[nodiscard]] std::string emit_locals(std::string_view body);

// "#undef SYNC_OUT\n#define SYNC_OUT() do { ... } while (0)\n" storing the set, slots in order
// with fpscr last, then the budget when the function has budget checks.
[[nodiscard]] std::string sync_out_define(SlotSet slots, bool with_budget);

// The most ways out a function has: 16 for the most used sets and one for all the others.
inline constexpr std::size_t MAX_WAYS_OUT = 17;

}  // namespace castforge::codegen::locals
