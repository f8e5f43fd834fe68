// The ARM entry with its condition and unconditional space, the class decoding, branches,
// calls, the supervisor call and coprocessor 15.
#include "castforge/src/codegen/arm/arm_translate.hpp"

#include <fmt/format.h>

#include <array>

#include "castforge/src/codegen/function_emit.hpp"
#include "castforge/src/codegen/vfp/vfp_translate.hpp"

namespace castforge::codegen {

namespace {

// Turns one ARM instruction word into C text appended to out, choosing the translator by the
// word's bit fields. translate_arm_insn settles the condition, then translate_arm decodes the
// class, while condition 15 has its own decoder. The result tells the caller whether control can
// reach the next instruction. Words that get no translation here end in emit_interpret and answer
// true.
constexpr std::array<const char*, 14> CONDITIONS = {
    "C_EQ", "C_NE", "C_CS", "C_CC", "C_MI", "C_PL", "C_VS",
    "C_VC", "C_HI", "C_LS", "C_GE", "C_LT", "C_GT", "C_LE",
};

// The sign-extended 24-bit field times 4.
constexpr std::uint32_t branch_offset(std::uint32_t insn) {
  // The left shift drops the top byte and brings bit 23 to the sign; going back by 6 instead of 8
  // leaves the factor 4. For 0xEAFFFFFE this gives -8, which with the 8 that r15 reads ahead is a
  // branch to itself.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 8) >> 6);
}

bool translate_unconditional(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                             std::uint32_t insn) {
  if ((insn & 0xFE000000) == 0xFA000000) {  // BLX immediate
    // Bit 24 adds a halfword, as Thumb targets need not be word aligned: 0xFB000010 at 0x00100000
    // goes to 0x00100008 + 0x40 + 2 = 0x0010004A.
    const std::uint32_t target = address + 8 + branch_offset(insn) + (insn_bits(insn, 24, 24) << 1);
    return emit_call(out, ctx, address + 4, target, true);
  }
  // Must come before the test of bits 27-26, which matches CLREX too and would drop it without
  // text.
  if ((insn & 0xFFF000F0) == 0xF5700010) {  // CLREX
    out += "    ctx->exclusive = 0;\n";
    return true;
  }
  if (insn_bits(insn, 27, 26) == 1) return true;  // preloads and barriers
  emit_interpret(out, ctx, address, insn);
  return true;
}

bool translate_branch_exchange(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                               std::uint32_t insn) {
  const std::uint32_t rm = insn_bits(insn, 3, 0);
  if (insn_bits(insn, 7, 4) == 1) {  // BX
    // BX through r14 is taken as a function return, any other register as a jump.
    if (rm == 14) {
      out += "    RETURN_TO_A(ctx->r[14]);\n";
    } else {
      out += fmt::format("    JUMP_TO({});\n", arm_register_text(ctx, rm, address));
    }
    return false;
  }
  const std::string back = address_literal(ctx, address + 4);  // BLX register
  // The target is copied to v before r14 is written, or BLX r14 would go to its own return
  // address. Bit 0 of v selects Thumb, and the mask clears one or two low bits to match.
  out += fmt::format(
      "    {{ uint32_t v = {}; ctx->r[14] = {}; ctx->thumb = v & 1; ctx->r[15] = v & "
      "(ctx->thumb ? ~1u : ~3u); }}\n",
      arm_register_text(ctx, rm, address), back);
  out += "    CALL(kestle_call);\n";
  out += fmt::format("    RETURNED({});\n", back);
  return true;
}

// Bits 24-23 10 with bit 20 clear in the register class: status access, BX, BLX and the rest.
bool translate_miscellaneous(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                             std::uint32_t insn) {
  switch (insn_bits(insn, 7, 4)) {
    case 0x0:
      return translate_status_access(out, ctx, address, insn);
    case 0x1:
      // CLZ shares the value 1 in bits 7-4 with BX and is told apart by bits 22-21.
      if (insn_bits(insn, 22, 21) == 3) return translate_clz(out, ctx, address, insn);
      return translate_branch_exchange(out, ctx, address, insn);
    case 0x3:
      return translate_branch_exchange(out, ctx, address, insn);
    case 0x5:
      return translate_saturating_add(out, ctx, address, insn);
    default:
      if (insn_bits(insn, 7, 7) == 1 && insn_bits(insn, 4, 4) == 0) {
        return translate_halfword_multiply(out, ctx, address, insn);
      }
      break;
  }
  // BXJ (2) and BKPT (7), for example, end up here.
  emit_interpret(out, ctx, address, insn);
  return true;
}

// MRC and MCR on coprocessors other than 10 and 11.
bool translate_coprocessor_move(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                                std::uint32_t insn) {
  // The mask leaves out bit 24, which translate_arm has already found clear, as well as the source
  // register, opcode 2 and CRm.
  if ((insn & 0x0EFF0F10) == 0x0E070F10) {
    const std::uint32_t crm = insn_bits(insn, 3, 0);
    // Data-cache, write-buffer and barrier operations need nothing here; the instruction-cache
    // operations (CRm 5, 7, 13) go to the interpreter.
    if (crm != 5 && crm != 7 && crm != 13) return true;
  } else if ((insn & 0x0EFF0FFF) == 0x0E1D0F70 && insn_bits(insn, 15, 12) != 15) {
    // This is the user read-only thread ID register. Register 15 is kept out above, since MRC to
    // it sets the flags instead.
    out += fmt::format("    ctx->r[{}] = ctx->tls;\n", insn_bits(insn, 15, 12));
    return true;
  }
  emit_interpret(out, ctx, address, insn);
  return true;
}

}  // namespace

std::string arm_register_text(const FunctionEmitContext& ctx, std::uint32_t reg,
                              std::uint32_t address, std::uint32_t pc_offset) {
  return reg == 15 ? address_literal(ctx, address + pc_offset) : fmt::format("ctx->r[{}]", reg);
}

bool translate_arm_insn(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                        std::uint32_t insn) {
  const std::uint32_t cond = insn >> 28;
  // Conditions 14 and 15 must be taken first: CONDITIONS ends at index 13.
  if (cond == 14) return translate_arm(out, ctx, address, insn);
  if (cond == 15) return translate_unconditional(out, ctx, address, insn);
  out += fmt::format("    if ({}) {{\n", CONDITIONS[cond]);
  // The answer is dropped because a failed condition falls through, so even a conditional return
  // can go on.
  translate_arm(out, ctx, address, insn);
  out += "    }\n";
  return true;
}

bool translate_arm(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                   std::uint32_t insn) {
  // The compare opcodes without their S bit, a space used for status access, BX, CLZ and the like.
  const bool misc_space = insn_bits(insn, 24, 23) == 2 && insn_bits(insn, 20, 20) == 0;
  const bool vfp = insn_bits(insn, 11, 9) == 5;  // coprocessor 10 or 11
  switch (insn_bits(insn, 27, 25)) {
    case 0:
      // Tested before misc_space, as the two overlap: STRH 0xE16100B2 has bits 24-23 at 10 and bit
      // 20 clear, but bits 7 and 4 set.
      if (insn_bits(insn, 7, 7) == 1 && insn_bits(insn, 4, 4) == 1) {
        if (insn_bits(insn, 6, 5) != 0) return translate_extra_load_store(out, ctx, address, insn);
        if (insn_bits(insn, 24, 24) == 1) return translate_swap_exclusive(out, ctx, address, insn);
        return translate_multiply(out, ctx, address, insn);
      }
      if (!misc_space) return translate_data_processing(out, ctx, address, insn);
      return translate_miscellaneous(out, ctx, address, insn);
    case 1:
      if (!misc_space) return translate_data_processing(out, ctx, address, insn);
      if (insn_bits(insn, 21, 21) == 1 && insn_bits(insn, 19, 16) == 0) return true;  // hints
      // MSR immediate; with bit 21 clear the encoding is undefined here.
      if (insn_bits(insn, 21, 21) == 1) return translate_status_access(out, ctx, address, insn);
      break;
    case 2:
      return translate_load_store(out, ctx, address, insn);
    case 3:
      if (insn_bits(insn, 4, 4) == 0) return translate_load_store(out, ctx, address, insn);
      return translate_media(out, ctx, address, insn);
    case 4:
      return translate_load_store_multiple(out, ctx, address, insn);
    case 5: {
      const std::uint32_t target = address + 8 + branch_offset(insn);
      // Bit 24 is the link bit: BL returns to address + 4, a plain B does not.
      if (insn_bits(insn, 24, 24) == 1) return emit_call(out, ctx, address + 4, target, false);
      return emit_dispatch(out, ctx, target, false);
    }
    case 6:
      if (vfp) return translate_vfp_load_store(out, ctx, address, insn);
      break;
    case 7:
      // Tested before vfp, since bits 11-9 belong to the call number here: number 0xA00 would look
      // like coprocessor 10.
      if (insn_bits(insn, 24, 24) == 1) {
        out += fmt::format("    SVC({}, 0x{:X}u);\n", address_literal(ctx, address + 4),
                           insn_bits(insn, 23, 0));
        return false;
      }
      if (vfp && insn_bits(insn, 4, 4) == 0) {
        return translate_vfp_data_processing(out, ctx, address, insn);
      }
      if (vfp) return translate_vfp_transfer(out, ctx.interpreted, ctx.in_module, address, insn);
      if (insn_bits(insn, 4, 4) == 1) return translate_coprocessor_move(out, ctx, address, insn);
      break;
    default:
      break;
  }
  emit_interpret(out, ctx, address, insn);
  return true;
}

}  // namespace castforge::codegen
