// ARM instructions of a generated function's body as C against the context: the condition,
// the class decoding, data processing, status registers, branches and calls, the supervisor
// call, coprocessor 15 and the fallback to the interpreter. Each answers whether control can go
// on to the next instruction.
#pragma once

#include <cstdint>
#include <string>

#include "castforge/src/codegen/emit_context.hpp"

namespace castforge::codegen {

bool translate_arm_insn(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                        std::uint32_t insn);
// The class decoding, without the condition.
bool translate_arm(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                   std::uint32_t insn);
bool translate_data_processing(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                               std::uint32_t insn);
bool translate_status_access(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                             std::uint32_t insn);

// Bits high to low of an instruction word.
[[nodiscard]] constexpr std::uint32_t insn_bits(std::uint32_t word, unsigned high, unsigned low) {
  return (word >> low) & ((1u << (high - low + 1)) - 1);
}

// LDR, STR, LDRB, STRB with an immediate or a shifted register offset.
bool translate_load_store(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                          std::uint32_t insn);
// LDRH, STRH, LDRSB, LDRSH, LDRD, STRD.
bool translate_extra_load_store(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                                std::uint32_t insn);
// SWP, SWPB, and the exclusive loads and stores.
bool translate_swap_exclusive(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                              std::uint32_t insn);
// LDM, STM.
bool translate_load_store_multiple(std::string& out, FunctionEmitContext& ctx,
                                   std::uint32_t address, std::uint32_t insn);

// MUL, MLA and the long multiplies.
bool translate_multiply(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                        std::uint32_t insn);
// SMLAxy, SMLAWy, SMULWy, SMLALxy, SMULxy.
bool translate_halfword_multiply(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                                 std::uint32_t insn);
// QADD, QSUB, QDADD, QDSUB.
bool translate_saturating_add(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                              std::uint32_t insn);
bool translate_clz(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                   std::uint32_t insn);
// Class 011 with bit 4 set: parallel arithmetic, packing, saturation, extension, reversal, the
// dual and most-significant-word multiplies and the sums of absolute differences.
bool translate_media(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                     std::uint32_t insn);

// A source register: "ctx->r[N]", or for r15 the literal of the address plus pc_offset.
[[nodiscard]] std::string arm_register_text(const FunctionEmitContext& ctx, std::uint32_t reg,
                                            std::uint32_t address, std::uint32_t pc_offset = 8);

}  // namespace castforge::codegen
