// What the writers of one generated function share, and the texts every writer uses for guest
// addresses and for instructions left to the interpreter.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace castforge::codegen {

// An image's direct-call names: a function's start with bit 0 set for Thumb, to its C name.
using CallNames = std::unordered_map<std::uint32_t, std::string>;

struct FunctionEmitContext {
  const std::set<std::uint32_t>& blocks;
  const CallNames& call_names;
  std::string_view prefix;  // "" for the executable, "m001_" for module 1
  // Instructions written as INTERPRET, appended to as they are written.
  std::vector<std::uint32_t>& interpreted;
  bool in_module = false;  // addresses are offsets from the module's load address
  // For tests: the body goes out as written, every access on the context, without locals.
  bool keep_context = false;
  // The image's override keys (none: no overrides). A jump to one runs the override, not this
  // function's copy of the code there; only the original reaches that copy: at the function's
  // own start, or, through the dispatch switch, at a function folded into this one.
  const std::set<std::uint32_t>* overrides = nullptr;
  std::uint32_t own_key = 0;
  const std::set<std::uint32_t>* folded_originals = nullptr;
  // The addresses of the piece being written, when a large function is written in pieces: a
  // jump to a block outside them goes through dispatch to the piece that holds it.
  std::uint32_t piece_first = 0;
  std::uint32_t piece_last = 0xFFFFFFFF;
};

[[nodiscard]] inline bool in_piece(const FunctionEmitContext& ctx, std::uint32_t address) {
  return address >= ctx.piece_first && address <= ctx.piece_last;
}

// Whether a direct jump to the key (a block start with its Thumb bit) runs the override there.
[[nodiscard]] inline bool jump_runs_override(const FunctionEmitContext& ctx, std::uint32_t key) {
  return ctx.overrides != nullptr && key != ctx.own_key && ctx.overrides->contains(key);
}

// The same for the dispatch switch, which the originals of folded functions enter.
[[nodiscard]] inline bool dispatch_runs_override(const FunctionEmitContext& ctx,
                                                 std::uint32_t key) {
  return jump_runs_override(ctx, key) &&
         (ctx.folded_originals == nullptr || !ctx.folded_originals->contains(key));
}

// "0x{:08X}u" in the executable, "(module_base + 0x{:X}u)" in a module.
[[nodiscard]] std::string address_literal(bool in_module, std::uint32_t address);
[[nodiscard]] inline std::string address_literal(const FunctionEmitContext& ctx,
                                                 std::uint32_t address) {
  return address_literal(ctx.in_module, address);
}

// "    INTERPRET({address}, 0x{:08X}u);\n", the address noted in `interpreted`.
void emit_interpret(std::string& out, std::vector<std::uint32_t>& interpreted, bool in_module,
                    std::uint32_t address, std::uint32_t instruction);
inline void emit_interpret(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                           std::uint32_t instruction) {
  emit_interpret(out, ctx.interpreted, ctx.in_module, address, instruction);
}

}  // namespace castforge::codegen
