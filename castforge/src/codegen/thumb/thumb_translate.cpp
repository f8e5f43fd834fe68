// Thumb instructions, each left to the interpreter.
#include "castforge/src/codegen/thumb/thumb_translate.hpp"

namespace castforge::codegen {

bool translate_thumb_insn(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                          std::uint16_t first, std::optional<std::uint16_t> next,
                          std::uint32_t length) {
  const std::uint32_t opcode =
      length == 4 && next ? first | static_cast<std::uint32_t>(*next) << 16 : first;
  emit_interpret(out, ctx, address, opcode);
  return true;
}

}  // namespace castforge::codegen
