// Address literals and the interpreter's line.
#include "castforge/src/codegen/emit_context.hpp"

#include <fmt/format.h>

namespace castforge::codegen {

// Builds the C text for guest addresses, relative to the load base in a module and absolute
// otherwise, and for interpreted instructions, whose plain address also goes onto the caller's
// list.
std::string address_literal(bool in_module, std::uint32_t address) {
  return in_module ? fmt::format("(module_base + 0x{:X}u)", address)
                   : fmt::format("0x{:08X}u", address);
}

void emit_interpret(std::string& out, std::vector<std::uint32_t>& interpreted, bool in_module,
                    std::uint32_t address, std::uint32_t instruction) {
  out += fmt::format("    INTERPRET({}, 0x{:08X}u);\n", address_literal(in_module, address),
                     instruction);
  interpreted.push_back(address);
}

}  // namespace castforge::codegen
