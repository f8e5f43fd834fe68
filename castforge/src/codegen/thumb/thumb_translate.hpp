// Thumb instructions of a generated function's body as C against the context; whatever is not
// translated goes to the interpreter one halfword at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "castforge/src/codegen/emit_context.hpp"
#include "velmor-aot/src/discover/insn_flow.hpp"

namespace castforge::codegen {

// "    INTERPRET({address}, 0x{:04X}u);\n" with the halfword, the address noted in `interpreted`.
void emit_interpret_thumb(std::string& out, std::vector<std::uint32_t>& interpreted, bool in_module,
                          std::uint32_t address, std::uint16_t halfword);

// "ctx->r[i]" for every set bit i of an 8-bit list, ascending.
[[nodiscard]] std::vector<std::string> register_list_texts(std::uint32_t list);

// One Thumb instruction (a BL or BLX pair as one, `next` the halfword after `first` when it lies
// in the image, `flow` its classification); whether control continues after it.
bool translate_thumb(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                     std::uint16_t first, std::optional<std::uint16_t> next,
                     const velmor::aot::discover::InsnFlow& flow);

}  // namespace castforge::codegen
