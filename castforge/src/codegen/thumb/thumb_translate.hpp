// Thumb instructions of a generated function's body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "castforge/src/codegen/emit_context.hpp"

namespace castforge::codegen {

// "    INTERPRET({address}, 0x{:04X}u);\n" with the halfword, the address noted in `interpreted`.
void emit_interpret_thumb(std::string& out, std::vector<std::uint32_t>& interpreted, bool in_module,
                          std::uint32_t address, std::uint16_t halfword);

// One Thumb instruction of `length` bytes (a BL or BLX pair as one, `next` its second halfword);
// whether control continues after it. Every instruction goes to the interpreter for now.
bool translate_thumb_insn(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                          std::uint16_t first, std::optional<std::uint16_t> next,
                          std::uint32_t length);

}  // namespace castforge::codegen
