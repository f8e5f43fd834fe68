// Thumb instructions, each left to the interpreter.
#include "castforge/src/codegen/thumb/thumb_translate.hpp"

#include <fmt/format.h>

namespace castforge::codegen {

void emit_interpret_thumb(std::string& out, std::vector<std::uint32_t>& interpreted, bool in_module,
                          std::uint32_t address, std::uint16_t halfword) {
  out +=
      fmt::format("    INTERPRET({}, 0x{:04X}u);\n", address_literal(in_module, address), halfword);
  interpreted.push_back(address);
}

bool translate_thumb_insn(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                          std::uint16_t first, std::optional<std::uint16_t> next,
                          std::uint32_t length) {
  emit_interpret_thumb(out, ctx.interpreted, ctx.in_module, address, first);
  // The interpreter runs a pair's halves as two steps. The second is not noted: a block start
  // inside the pair would have no label.
  if (length == 4 && next) {
    out += fmt::format("    INTERPRET({}, 0x{:04X}u);\n", address_literal(ctx, address + 2), *next);
  }
  return true;
}

}  // namespace castforge::codegen
