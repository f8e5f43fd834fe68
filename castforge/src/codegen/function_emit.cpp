// The shape of a generated function and the writers of calls, jumps and span accesses.
#include "castforge/src/codegen/function_emit.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <vector>

#include "castforge/src/codegen/arm/arm_translate.hpp"
#include "castforge/src/codegen/locals/register_locals.hpp"
#include "castforge/src/codegen/thumb/thumb_translate.hpp"
#include "velmor-aot/src/discover/classify.hpp"

namespace castforge::codegen {

namespace {

// A guest word or halfword of the image at address, or none outside it.
std::optional<std::uint32_t> read_code(std::span<const std::uint8_t> code, std::uint32_t base,
                                       std::uint32_t address, std::uint32_t size) {
  // Checked before the subtraction below, which is unsigned and would wrap for an address under
  // the base.
  if (address < base) return std::nullopt;
  const std::uint64_t offset = address - base;
  // The 64-bit offset keeps this sum from wrapping. With 6 bytes of code, a halfword at offset 4
  // fits (4 + 2 = 6), but a word there does not (8 > 6).
  if (offset + size > code.size()) return std::nullopt;
  std::uint32_t value = 0;
  // Little-endian: the bytes 01 B1 give 0xB101.
  for (std::uint32_t i = 0; i < size; ++i) value |= std::uint32_t{code[offset + i]} << (8 * i);
  return value;
}

// A large function's pieces: runs of instructions, each from a block start, cut once a run holds
// PIECE_INSTRUCTIONS or PIECE_BLOCKS; `first` and `last` are indices into the instructions,
// `last` past the end. One piece: the function is written whole.
struct Piece {
  std::size_t first = 0;
  std::size_t last = 0;
};

// Cuts fall at block starts alone, so a long block is kept whole and may carry its piece past the
// instruction limit. The instructions must ascend, because the prologue turns each piece into one
// address range.
std::vector<Piece> plan_pieces(const std::set<std::uint32_t>& blocks,
                               const std::vector<std::uint32_t>& instructions) {
  // Starting with one open piece means the result is never empty, even for a function without
  // instructions.
  std::vector<Piece> pieces{{0, 0}};
  std::size_t blocks_in_piece = 0;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    if (!blocks.contains(instructions[i])) continue;
    // Tested before the block is counted: a piece that is already full ends here, and this block
    // becomes the first of the next one.
    if (i - pieces.back().first >= PIECE_INSTRUCTIONS || blocks_in_piece >= PIECE_BLOCKS) {
      pieces.back().last = i;
      pieces.push_back({i, 0});
      blocks_in_piece = 0;
    }
    ++blocks_in_piece;
  }
  pieces.back().last = instructions.size();
  return pieces;
}

// Numbered from 1, to match the driver's cases, where 0 means that no piece follows.
std::string piece_name(std::string_view function, std::size_t piece) {
  return fmt::format("{}_p{}", function, piece + 1);
}

// Piece `own` of `pieces` (none: the whole function) starts with the entry and stale checks when
// it is the first; its dispatch switch holds its own blocks and sends every other piece's
// addresses to that piece through the function's driver.
void emit_prologue(std::string& body, const FunctionEmitContext& ctx, std::uint32_t start,
                   bool thumb, std::uint32_t index, std::span<const Piece> pieces,
                   const std::vector<std::uint32_t>& instructions, std::size_t own) {
  const std::string_view prefix = ctx.prefix;
  if (ctx.in_module) {
    // The module address literals in the rest of the body name this local, so it has to come
    // first.
    body += fmt::format("    const uint32_t module_base = {}base;\n", prefix);
  }
  body += "    uint32_t target = ctx->r[15], resume = 0;\n";
  // The driver enters through the first piece, so the entry and stale checks are needed there and
  // not in the others. The quick comparison comes first: marking a function stale also replaces
  // its start slot, so a stale function misses the comparison and reaches the stale check.
  if (own == 0) {
    const std::string slot = ctx.in_module
                                 ? fmt::format("(module_base + {}kestle_starts[{}])", prefix, index)
                                 : fmt::format("{}kestle_starts[{}]", prefix, index);
    // A function's start need not lie in its first piece, as code at lower addresses may belong to
    // it. A C goto cannot leave its function, so the start is then reached through the dispatch
    // switch.
    if (in_piece(ctx, start)) {
      body += fmt::format("    if (LIKELY(target == {})) goto L_{:08X};\n", slot, start);
    } else {
      body += fmt::format("    if (LIKELY(target == {})) goto dispatch;\n", slot);
    }
    body += fmt::format("    STALE_CHECK({}kestle_stale[{}])\n", prefix, index);
  }
  body += "dispatch:\n";
  // The cases are valid for the function's own instruction state; in the other state the switch is
  // skipped and the host call below takes the address. Case labels must be constants, so in a
  // module the base is subtracted from the target and the cases hold offsets.
  body += fmt::format("    if ({}) switch ({}) {{\n", thumb ? "ctx->thumb" : "!ctx->thumb",
                      ctx.in_module ? "target - module_base" : "target");
  for (const std::uint32_t block : ctx.blocks) {
    if (!in_piece(ctx, block)) continue;
    const std::uint32_t key = block | (thumb ? 1u : 0u);
    if (dispatch_runs_override(ctx, key)) {
      body += fmt::format("    case 0x{:08X}u:\n", block);
      // The name is fetched with at(), which throws for a missing key, so an override on one of
      // the blocks must be present in call_names.
      body += fmt::format("    ctx->r[15] = {}; CALL({}); RETURN();\n", address_literal(ctx, block),
                          ctx.call_names.at(key));
    } else {
      body += fmt::format("    case 0x{0:08X}u: goto L_{0:08X};\n", block);
    }
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k == own) continue;
    // The piece named here reads its target from r15, so that is stored before returning. The
    // range also catches addresses that start no block; the receiving piece has no case for them
    // and passes them to the host, so pieces do not hand an address back and forth.
    body += fmt::format(
        "    case 0x{:08X}u ... 0x{:08X}u: ctx->r[15] = target; *kestle_next = {}u; RETURN();\n",
        instructions[pieces[k].first], instructions[pieces[k].last - 1], k + 1);
  }
  body += "    }\n";
  // Reached when no case matches or the state differs. The host call finds the wanted address in
  // r15.
  body += "    ctx->r[15] = target;\n";
  body += "    CALL(kestle_call);\n";
  body += "    RETURN();\n";
}

// The instructions from first up to last, each block with its budget charge, and the way out.
void emit_instructions(std::string& body, std::span<const std::uint8_t> code, std::uint32_t base,
                       FunctionEmitContext& ctx, const discover::DiscoveredFunction& function,
                       std::size_t first, std::size_t last);

// Instructions from position i up to the next block start or the end.
std::uint32_t block_count(const FunctionEmitContext& ctx,
                          const std::vector<std::uint32_t>& instructions, std::size_t i) {
  // The instruction at i counts itself, so the charge is at least 1. Three instructions with
  // blocks at the first and third give charges of 2 and 1. Pieces are cut at block starts, so a
  // count does not run into the next piece.
  std::uint32_t count = 1;
  for (std::size_t j = i + 1; j < instructions.size() && !ctx.blocks.contains(instructions[j]);
       ++j) {
    ++count;
  }
  return count;
}

}  // namespace

// The letter keeps an ARM and a Thumb function at the same address apart: Thumb code at 0x00100000
// becomes t_00100000, ARM code f_00100000.
std::string function_name(std::string_view prefix, std::uint32_t start, bool thumb) {
  return fmt::format("{}{}_{:08X}", prefix, thumb ? "t" : "f", start);
}

// Written after each generated function, so that macros redefined for one body do not reach the
// next. Undefining a name that has no definition is allowed in C, so the same text fits after any
// body.
std::string_view restore_block() {
  return "#undef SYNC_OUT\n"
         "#undef SYNC_IN\n"
         "#undef BUDGET_LEFT\n"
         "#undef READ_PAGES\n"
         "#undef WRITE_PAGES\n"
         "#undef FPSCR\n"
         "#define SYNC_OUT() do { } while (0)\n"
         "#define SYNC_IN() do { } while (0)\n"
         "#define BUDGET_LEFT ctx->budget\n"
         "#define READ_PAGES(c) ((c)->read_pages)\n"
         "#define WRITE_PAGES(c) ((c)->write_pages)\n"
         "#define FPSCR(c) (*(c)->fpscr)\n";
}

void emit_function(std::string& out, std::span<const std::uint8_t> code, std::uint32_t base,
                   FunctionEmitContext& ctx, std::uint32_t start,
                   const discover::DiscoveredFunction& function, std::uint32_t index) {
  // The parts must stay in order: the first holds the declarations of the pieces that its driver
  // calls.
  for (const EmittedPart& part : emit_function_parts(code, base, ctx, start, function, index)) {
    out += part.text;
  }
}

std::vector<EmittedPart> emit_function_parts(std::span<const std::uint8_t> code, std::uint32_t base,
                                             FunctionEmitContext& ctx, std::uint32_t start,
                                             const discover::DiscoveredFunction& function,
                                             std::uint32_t index) {
  const std::string name = function_name(ctx.prefix, start, function.thumb != 0);
  const std::vector<std::uint32_t>& instructions = function.instructions;
  // The body is built apart from the header because emit_locals takes it as one finished text;
  // keep_context passes it through unchanged.
  const auto finish = [&ctx](std::string& text, const std::string& body) {
    text += ctx.keep_context ? body : locals::emit_locals(body);
    text += "}\n";
    text += restore_block();
    text += "\n";
  };
  const std::vector<Piece> pieces = plan_pieces(ctx.blocks, instructions);
  if (pieces.size() == 1) {
    EmittedPart whole{fmt::format("void {}(Context *ctx) {{\n", name), instructions.size()};
    std::string body;
    emit_function_body(body, code, base, ctx, start, function, index);
    finish(whole.text, body);
    return {std::move(whole)};
  }
  // The driver runs piece after piece as each names the next, from the first.
  std::vector<EmittedPart> parts(1);
  std::string& driver = parts.front().text;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    driver += fmt::format("KESTLE_HIDDEN void {}(Context *ctx, unsigned *kestle_next);\n",
                          piece_name(name, k));
  }
  driver += fmt::format("void {}(Context *ctx) {{\n", name);
  // Each round clears kestle_next, so a piece that returns without naming another ends the loop. A
  // call for a block in piece 3 enters piece 1, whose dispatch sets kestle_next to 3; the next
  // round runs piece 3, which finds the address in r15.
  driver += "    unsigned kestle_piece = 1u;\n    do {\n        unsigned kestle_next = 0u;\n";
  driver += "        switch (kestle_piece) {\n";
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    driver += fmt::format("        case {}u: {}(ctx, &kestle_next); break;\n", k + 1,
                          piece_name(name, k));
  }
  driver +=
      "        }\n        kestle_piece = kestle_next;\n    } while (kestle_piece != 0u);\n}\n\n";
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // Set before anything of the piece is written, since the prologue and the jump writers ask
    // in_piece whether a label is within reach. Both bounds are inclusive.
    ctx.piece_first = instructions[pieces[k].first];
    ctx.piece_last = instructions[pieces[k].last - 1];
    // Growing the vector may move its elements, so the driver reference above must not be used
    // from here on.
    EmittedPart& part = parts.emplace_back(
        EmittedPart{fmt::format("KESTLE_HIDDEN void {}(Context *ctx, unsigned *kestle_next) {{\n",
                                piece_name(name, k)),
                    pieces[k].last - pieces[k].first});
    std::string body;
    emit_prologue(body, ctx, start, function.thumb != 0, index, pieces, instructions, k);
    emit_instructions(body, code, base, ctx, function, pieces[k].first, pieces[k].last);
    finish(part.text, body);
  }
  // The context belongs to the caller, so it goes back to the full range; otherwise later writers
  // would treat most blocks as out of reach.
  ctx.piece_first = 0;
  ctx.piece_last = 0xFFFFFFFF;
  return parts;
}

void emit_function_body(std::string& body, std::span<const std::uint8_t> code, std::uint32_t base,
                        FunctionEmitContext& ctx, std::uint32_t start,
                        const discover::DiscoveredFunction& function, std::uint32_t index) {
  // With no pieces given, the switch gets no ranges for others, and index 0 makes the entry and
  // stale checks part of the body.
  emit_prologue(body, ctx, start, function.thumb != 0, index, {}, function.instructions, 0);
  emit_instructions(body, code, base, ctx, function, 0, function.instructions.size());
}

namespace {

void emit_instructions(std::string& body, std::span<const std::uint8_t> code, std::uint32_t base,
                       FunctionEmitContext& ctx, const discover::DiscoveredFunction& function,
                       std::size_t first, std::size_t last) {
  const bool thumb = function.thumb != 0;
  const std::vector<std::uint32_t>& instructions = function.instructions;
  for (std::size_t i = first; i < last; ++i) {
    const std::uint32_t address = instructions[i];
    if (ctx.blocks.contains(address)) {
      body += fmt::format("L_{:08X}:\n", address);
      body += fmt::format("    BLOCK({}, {});\n", address_literal(ctx, address),
                          block_count(ctx, instructions, i));
    }
    std::uint32_t length = 4;
    bool continues = true;
    if (thumb) {
      const auto first_half =
          static_cast<std::uint16_t>(read_code(code, base, address, 2).value_or(0));
      // Kept optional, so that the end of the image is not mistaken for a halfword of zero.
      std::optional<std::uint16_t> next;
      if (const auto word = read_code(code, base, address + 2, 2)) {
        next = static_cast<std::uint16_t>(*word);
      }
      const auto flow = velmor::aot::discover::classify_thumb_insn(first_half, next, address);
      length = flow.length;
      body += fmt::format("    /* {:08X} {:04X} */\n", address, first_half);
      // The translator's result tells whether control can run on to the following instruction:
      // emit_call reports true, emit_dispatch false.
      continues = translate_thumb(body, ctx, address, first_half, next, flow);
    } else {
      const std::uint32_t word = read_code(code, base, address, 4).value_or(0);
      body += fmt::format("    /* {:08X} {:08X} */\n", address, word);
      continues = translate_arm_insn(body, ctx, address, word);
    }
    const std::uint32_t next_address = address + length;
    // C would fall into whatever text comes next, so a gap in the addresses or the end of the
    // range needs an explicit jump. A 2-byte instruction at 0x00100004 that comes last sends
    // 0x00100006 to dispatch, which picks another piece or the host.
    if (continues && (i + 1 == last || instructions[i + 1] != next_address)) {
      body += fmt::format("    target = {}; goto dispatch;\n", address_literal(ctx, next_address));
    } else if (continues && jump_runs_override(ctx, next_address | (thumb ? 1u : 0u))) {
      emit_dispatch(body, ctx, next_address, thumb);  // running into an override's start
    }
  }
  // Straight-line code does not run into this: the last instruction has either left already or
  // jumped to dispatch.
  body += "    OUT_OF_BUDGET();\n";
}

}  // namespace

bool emit_call(std::string& out, const FunctionEmitContext& ctx, std::uint32_t return_address,
               std::uint32_t target, bool thumb) {
  // Bit 0 of the return address carries the caller's state. For 0x00100005 the caller is Thumb:
  // the literal is 0x00100004, r14 gets it with bit 0 set again, and RETURNED_T receives it
  // without the bit.
  const bool from_thumb = (return_address & 1) != 0;
  const std::string back = address_literal(ctx, return_address & ~1u);
  out += fmt::format("    ctx->r[14] = {}; ctx->r[15] = {};\n",
                     from_thumb ? fmt::format("{} | 1", back) : back, address_literal(ctx, target));
  // Written before the call, because the callee's dispatch tests this flag. Calls that keep the
  // state leave it alone.
  if (thumb != from_thumb) out += fmt::format("    ctx->thumb = {};\n", thumb ? 1 : 0);
  // Names are keyed by start and Thumb bit together. Without a name the host call resolves the
  // target from r15, which is set above.
  const auto name = ctx.call_names.find(target | (thumb ? 1u : 0u));
  out += fmt::format("    CALL({});\n",
                     name != ctx.call_names.end() ? name->second : std::string("kestle_call"));
  out += fmt::format("    {}({});\n", from_thumb ? "RETURNED_T" : "RETURNED", back);
  // Execution resumes after the call, so the instruction loop must still connect it to the next
  // address.
  return true;
}

bool emit_dispatch(std::string& out, const FunctionEmitContext& ctx, std::uint32_t target,
                   bool thumb) {
  // A direct goto needs a label in the same C function and no override at the target. The Thumb
  // flag is not written here, so a jump that changes state must have set it beforehand.
  if (ctx.blocks.contains(target) && !jump_runs_override(ctx, target | (thumb ? 1u : 0u))) {
    if (in_piece(ctx, target)) {
      out += fmt::format("    goto L_{:08X};\n", target);
    } else {
      out += fmt::format("    target = {}; goto dispatch;\n", address_literal(ctx, target));
    }
  } else if (const auto name = ctx.call_names.find(target | (thumb ? 1u : 0u));
             name != ctx.call_names.end()) {
    // A jump to another named function, or to an override, becomes a call followed at once by a
    // return, with r15 set first as the callee's entry check reads it.
    out += fmt::format("    ctx->r[15] = {}; CALL({}); RETURN();\n", address_literal(ctx, target),
                       name->second);
  } else {
    out += fmt::format("    target = {}; goto dispatch;\n", address_literal(ctx, target));
  }
  return false;
}

// The text works on a C variable p that the surrounding code must supply, holding the lowest
// address. Register i is placed at p + 4 * i, so the list has to be in ascending address order;
// three registers cover 12 bytes at offsets 0, 4 and 8.
void emit_span_access(std::string& out, bool load, std::span<const std::string> registers) {
  if (registers.size() == 1) {
    out += load ? fmt::format("    {} = mem_read32(ctx, p);\n", registers[0])
                : fmt::format("    mem_write32(ctx, p, {});\n", registers[0]);
    return;
  }
  const std::size_t bytes = 4 * registers.size();
  // The outer brace gives span a scope of its own, so several of these accesses can stand in one
  // function.
  out += load ? fmt::format("    {{ const uint8_t *span = mem_read_span(ctx, p, {}u);\n", bytes)
              : fmt::format("    {{ uint8_t *span = mem_write_span(ctx, p, {}u);\n", bytes);
  out += "    if (LIKELY(span)) {\n";
  for (std::size_t i = 0; i < registers.size(); ++i) {
    out += load ? fmt::format("    {} = load32(span + {});\n", registers[i], 4 * i)
                : fmt::format("    store32(span + {}, {});\n", 4 * i, registers[i]);
  }
  // A null span means the range could not be had in one piece, so each word goes through the
  // single-word access at its own address.
  out += "    } else {\n";
  for (std::size_t i = 0; i < registers.size(); ++i) {
    out += load ? fmt::format("    {} = mem_read32(ctx, p + {}u);\n", registers[i], 4 * i)
                : fmt::format("    mem_write32(ctx, p + {}u, {});\n", 4 * i, registers[i]);
  }
  out += "    } }\n";
}

}  // namespace castforge::codegen
