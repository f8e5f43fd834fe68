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

// A source register: "ctx->r[N]", or for r15 the literal of the address plus pc_offset.
[[nodiscard]] std::string arm_register_text(const FunctionEmitContext& ctx, std::uint32_t reg,
                                            std::uint32_t address, std::uint32_t pc_offset = 8);

}  // namespace castforge::codegen
