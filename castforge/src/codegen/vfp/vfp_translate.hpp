// VFP instructions of an ARM function's body as C against the context: data processing with its
// short-vector test, comparisons and conversions, moves between core and VFP registers, FPSCR
// access and the loads and stores of VFP registers. Every form continues.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "castforge/src/codegen/emit_context.hpp"

namespace castforge::codegen {

// Class 111 with bit 24 clear and bit 4 clear on coprocessor 10 or 11.
bool translate_vfp_data_processing(std::string& out, FunctionEmitContext& ctx,
                                   std::uint32_t address, std::uint32_t insn);

// MRC and MCR on coprocessors 10 and 11: single-word moves and FPSCR access.
bool translate_vfp_transfer(std::string& out, std::vector<std::uint32_t>& interpreted,
                            bool in_module, std::uint32_t address, std::uint32_t insn);

// Class 110 on coprocessor 10 or 11: the two-register moves, VLDR, VSTR, VLDM and VSTM.
bool translate_vfp_load_store(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                              std::uint32_t insn);

// The scalar body "    { body }\n", behind a test of FPSCR's LEN that runs the whole vector
// instead when the destination lies outside the first bank.
void emit_short_vector(std::string& out, bool is_double, std::uint32_t op, std::uint32_t d,
                       std::uint32_t n, std::uint32_t m, std::string_view scalar);

}  // namespace castforge::codegen
