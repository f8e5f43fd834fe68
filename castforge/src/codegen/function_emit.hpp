// One discovered function as one C function of the generated source: its head, the entry and
// stale checks, the dispatch switch over its blocks, a budget charge per block, one comment and
// translation per instruction, and the way out; and the shared writers of calls, direct jumps
// and multi-word memory accesses that the instruction translators use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "castforge/src/codegen/emit_context.hpp"
#include "castforge/src/discover/discovery.hpp"

namespace castforge::codegen {

// The image prefix, "t" (Thumb) or "f" (ARM), "_" and the start as eight hex digits.
[[nodiscard]] std::string function_name(std::string_view prefix, std::uint32_t start, bool thumb);

// Appends "void {name}(Context *ctx) {", the body, "}" and the block that puts the header's
// defaults back for whatever follows in the unit. `code` holds the image's bytes from `base`;
// `index` is the function's slot in the image's start and stale tables.
void emit_function(std::string& out, std::span<const std::uint8_t> code, std::uint32_t base,
                   FunctionEmitContext& ctx, std::uint32_t start,
                   const discover::DiscoveredFunction& function, std::uint32_t index);

// Functions of more instructions or blocks than these are written in pieces of about this many,
// each a C function of its own that a driver under the function's name runs in turn, so that no
// C function grows past what a compiler optimises in seconds: gcc's -O2 time grows faster than
// a function's size, and with its blocks, each a case of the dispatch switch.
inline constexpr std::size_t PIECE_INSTRUCTIONS = 500;
inline constexpr std::size_t PIECE_BLOCKS = 128;

// One C function of the text (a whole function, a driver or a piece) and its instructions.
struct EmittedPart {
  std::string text;
  std::size_t instructions = 0;
};

// The same text as emit_function, as parts that may go to different units: the driver first,
// declaring its pieces.
[[nodiscard]] std::vector<EmittedPart> emit_function_parts(
    std::span<const std::uint8_t> code, std::uint32_t base, FunctionEmitContext& ctx,
    std::uint32_t start, const discover::DiscoveredFunction& function, std::uint32_t index);

// The body alone of a whole function, written against the context in memory.
void emit_function_body(std::string& body, std::span<const std::uint8_t> code, std::uint32_t base,
                        FunctionEmitContext& ctx, std::uint32_t start,
                        const discover::DiscoveredFunction& function, std::uint32_t index);

// The header's defaults of the macros a generated function redefines, as the text after it.
[[nodiscard]] std::string_view restore_block();

// A call from the instruction before return_address (bit 0 set for a Thumb caller) to target
// in the instruction set `thumb`; control continues after it (always true).
bool emit_call(std::string& out, const FunctionEmitContext& ctx, std::uint32_t return_address,
               std::uint32_t target, bool thumb);

// A direct jump to target in the caller's instruction set: a block of this function, a tail call
// to another generated function, or the way through dispatch; control does not continue (always
// false).
bool emit_dispatch(std::string& out, const FunctionEmitContext& ctx, std::uint32_t target,
                   bool thumb);

// Words at p, p + 4, ... loaded into or stored from the registers' texts, in ascending order;
// the caller has declared `p`.
void emit_span_access(std::string& out, bool load, std::span<const std::string> registers);

}  // namespace castforge::codegen
