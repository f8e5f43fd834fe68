// Multiplies, saturating additions, count leading zeros and the media instructions: each one
// line that assigns its result; the forms not taken here go to the interpreter.
#include <fmt/format.h>

#include "castforge/src/codegen/arm/arm_translate.hpp"

namespace castforge::codegen {

namespace {

// Lets a translator give up in a single return statement. Call it before anything is appended to
// out, or the instruction would be carried out twice in part.
bool interpret(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
               std::uint32_t insn) {
  emit_interpret(out, ctx, address, insn);
  return true;
}

// The 64-bit accumulator of RdHi and RdLo.
std::string accumulator(std::uint32_t hi, std::uint32_t lo) {
  // The cast comes before the shift, which would be undefined on 32 bits. The outer parentheses
  // let callers add to the result.
  return fmt::format("((uint64_t)ctx->r[{}] << 32 | ctx->r[{}])", hi, lo);
}

// op1 01xxx: packing, extension, saturation and reversal; empty when interpreted.
std::string pack_saturate_extend(const FunctionEmitContext& ctx, std::uint32_t address,
                                 std::uint32_t insn) {
  // Returns one C expression for the caller to assign to Rd. The tests run in order: the packing
  // forms claim k 0 with an even op2 first, which leaves the saturating forms at the end with k
  // above 0.
  const std::uint32_t k = insn_bits(insn, 22, 20);
  const std::uint32_t op2 = insn_bits(insn, 7, 5);
  const std::uint32_t rn_number = insn_bits(insn, 19, 16);
  const std::string m = arm_register_text(ctx, insn_bits(insn, 3, 0), address);
  const std::string rn = arm_register_text(ctx, rn_number, address);
  const std::uint32_t sh = insn_bits(insn, 11, 7);
  const std::uint32_t right = sh == 0 ? 31 : sh;  // ASR #0 shifts by 32, which fills as 31 does
  // Bit 7 belongs to the shift amount and bit 6 picks the form, so bit 5 alone identifies the
  // group; hence the parity test.
  if (k == 0 && op2 % 2 == 0) {
    if (insn_bits(insn, 6, 6) == 0) {  // PKHBT
      return fmt::format("({} & 0xFFFF) | (({} << {}) & 0xFFFF0000u)", rn, m, sh);
    }
    return fmt::format("((uint32_t)((int32_t){} >> {}) & 0xFFFF) | ({} & 0xFFFF0000u)", m, right,
                       rn);
  }
  if (k == 0 && op2 == 5) return fmt::format("media_select(ctx, {}, {})", rn, m);
  if (op2 == 3) {
    // The rotation counts bytes: a field of 2 rotates by 16 bits.
    const std::uint32_t rotation = insn_bits(insn, 11, 10);
    const std::string x = rotation != 0 ? fmt::format("ror32({}, {})", m, 8 * rotation) : m;
    std::string extension;
    switch (k) {
      case 0:
        // Widens bytes 0 and 2 to one signed half each: 0x00800001 becomes 0xFF800001. The masks
        // stop the sign bits of the low half from spilling into the high one.
        extension = fmt::format(
            "(((uint32_t)(int32_t)(int8_t){0} & 0xFFFF) | (((uint32_t)(int32_t)(int8_t)({0} >> "
            "16) & 0xFFFF) << 16))",
            x);
        break;
      case 2:
        extension = fmt::format("(uint32_t)(int32_t)(int8_t){}", x);
        break;
      case 3:
        extension = fmt::format("(uint32_t)(int32_t)(int16_t){}", x);
        break;
      case 4:
        extension = fmt::format("({} & 0x00FF00FFu)", x);
        break;
      case 6:
        extension = fmt::format("({} & 0xFF)", x);
        break;
      case 7:
        extension = fmt::format("({} & 0xFFFF)", x);
        break;
      default:
        return {};
    }
    // Register number 15 marks the form without an addition and does not mean the program counter.
    if (rn_number == 15) return extension;
    // The two-half forms cannot use a plain +, because a carry out of the low half would reach the
    // high one.
    if (k == 0 || k == 4) return fmt::format("add_halves(ctx->r[{}], {})", rn_number, extension);
    return fmt::format("ctx->r[{}] + {}", rn_number, extension);
  }
  if (op2 == 1) {
    if (k == 2 || k == 6) {
      // The signed width is encoded less one, so a field of 7 means 8 bits; the unsigned width is
      // taken as it stands.
      return fmt::format("media_saturate16(ctx, {}, {}, {})", m,
                         insn_bits(insn, 19, 16) + (k == 2 ? 1 : 0), insn_bits(insn, 22, 22));
    }
    if (k == 3) return fmt::format("__builtin_bswap32({})", m);
    if (k == 7) return fmt::format("reverse_bits({})", m);
    return {};
  }
  if (op2 == 5 && k != 0) {
    if (k == 3) {
      // Swaps the bytes within each half: 0x11223344 becomes 0x22114433.
      return fmt::format("((({0}) & 0x00FF00FFu) << 8) | ((({0}) & 0xFF00FF00u) >> 8)", m);
    }
    if (k == 7) {
      // Swaps the two low bytes and widens by sign, ignoring the upper half: 0x00000080 becomes
      // 0xFFFF8000.
      return fmt::format(
          "(uint32_t)(int32_t)(int16_t)(((({0}) & 0xFF) << 8) | ((({0}) >> 8) & 0xFF))", m);
    }
    return {};
  }
  if (op2 % 2 == 0 && k != 0) {  // SSAT, USAT
    const bool is_unsigned = insn_bits(insn, 22, 22) != 0;
    // The left shift happens in 32 bits, so bits pushed out at the top are lost before the
    // saturation sees the value.
    const std::string shifted = insn_bits(insn, 6, 6) != 0
                                    ? fmt::format("(int64_t)((int32_t){} >> {})", m, right)
                                    : fmt::format("(int64_t)(int32_t)({} << {})", m, sh);
    // The width takes five bits and so includes bit 20, the lowest bit of k. A signed field of 7
    // saturates to 8 bits, as does an unsigned field of 8.
    return fmt::format("media_saturate(ctx, {}, {}, {})", shifted,
                       insn_bits(insn, 20, 16) + (is_unsigned ? 0 : 1), is_unsigned ? 1 : 0);
  }
  return {};
}

// op1 10xxx: the dual and most-significant-word multiplies.
bool dual_multiply(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                   std::uint32_t insn) {
  // Decides between three op1 values and hands the rest to the interpreter. The destination is in
  // bits 19-16 here, unlike the packing group, which has it in bits 15-12.
  const std::uint32_t op1 = insn_bits(insn, 24, 20);
  const std::uint32_t rd = insn_bits(insn, 19, 16);
  const std::uint32_t ra = insn_bits(insn, 15, 12);
  const std::string rm = arm_register_text(ctx, insn_bits(insn, 11, 8), address);
  const std::string rn = arm_register_text(ctx, insn_bits(insn, 3, 0), address);
  const bool subtract = insn_bits(insn, 6, 6) != 0;
  // In the 64-bit form ra is the low result word, so it cannot be r15. In the other forms 15 in
  // that field means that there is no accumulator.
  if (rd == 15 || (ra == 15 && op1 == 0b10100)) return interpret(out, ctx, address, insn);
  if (op1 == 0b10000 || op1 == 0b10100) {
    // Bit 5 exchanges the halves of Rm, which turns the straight products into crossed ones.
    const std::string m = insn_bits(insn, 5, 5) != 0 ? fmt::format("ror32({}, 16)", rm) : rm;
    // Computed in 64 bits because the sum can leave the 32-bit range: with 0x8000 in all four
    // halves it is 0x40000000 twice, or 0x80000000.
    const std::string product = fmt::format(
        "((int64_t)(int16_t){0} * (int16_t){1} {2} (int64_t)(int16_t)({0} >> 16) * "
        "(int16_t)({1} >> 16))",
        rn, m, subtract ? "-" : "+");
    if (op1 == 0b10000) {
      // The sum goes through accumulate even without an accumulator, since the two products alone
      // can exceed 32 signed bits.
      const std::string value =
          ra == 15 ? product : fmt::format("{} + (int32_t)ctx->r[{}]", product, ra);
      out += fmt::format("    ctx->r[{}] = accumulate(ctx, {});\n", rd, value);
    } else {
      // r is complete before either half is written, so the old accumulator is read whole.
      out += fmt::format(
          "    {{ uint64_t r = {} + (uint64_t){}; ctx->r[{}] = (uint32_t)r; ctx->r[{}] = "
          "(uint32_t)(r >> 32); }}\n",
          accumulator(rd, ra), product, ra, rd);
    }
    return true;
  }
  if (op1 == 0b10101) {
    // Keeps the upper word of a 64-bit result, with the accumulator placed in that word. Bit 5
    // adds half a unit for rounding: a product of 0x180000000 gives 1 without it and 2 with it.
    // Subtracting before the shift lets the low word borrow from the upper.
    out += fmt::format(
        "    ctx->r[{}] = (uint32_t)(({} {} (uint64_t)((int64_t)(int32_t){} * (int32_t){}){}) >> "
        "32);\n",
        rd, ra == 15 ? std::string("0") : fmt::format("((uint64_t)ctx->r[{}] << 32)", ra),
        subtract ? "-" : "+", rn, rm, insn_bits(insn, 5, 5) != 0 ? " + 0x80000000u" : "");
    return true;
  }
  return interpret(out, ctx, address, insn);
}

}  // namespace

// The 32-bit forms name their destination in the field called hi here, and lo is then the
// accumulator. No path returns false, as results in r15 go to the interpreter.
bool translate_multiply(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                        std::uint32_t insn) {
  const std::uint32_t op = insn_bits(insn, 23, 21);
  const bool s = insn_bits(insn, 20, 20) != 0;
  const std::uint32_t hi = insn_bits(insn, 19, 16);
  const std::uint32_t lo = insn_bits(insn, 15, 12);
  const std::string rm = arm_register_text(ctx, insn_bits(insn, 3, 0), address);
  const std::string rs = arm_register_text(ctx, insn_bits(insn, 11, 8), address);
  if (op <= 1) {  // MUL, MLA: Rd in bits 19-16
    if (hi == 15) return interpret(out, ctx, address, insn);
    // The low 32 bits are the same for signed and unsigned factors, so one expression serves both.
    // S updates n and z and leaves C and V as they were.
    out += fmt::format(
        "    {{ uint32_t r = {} * {}{}; ctx->r[{}] = r;{} }}\n", rm, rs,
        op == 1 ? fmt::format(" + {}", arm_register_text(ctx, lo, address)) : std::string(), hi,
        s ? " ctx->n = r >> 31; ctx->z = r == 0;" : "");
    return true;
  }
  if (op == 3 || hi == 15 || lo == 15) return interpret(out, ctx, address, insn);
  std::string product;
  switch (op) {
    case 2:  // UMAAL
      // Adds two separate 32-bit values, not one 64-bit accumulator. The largest result, (2^32 -
      // 1)^2 + 2 * (2^32 - 1), is 2^64 - 1, so the sum cannot overflow.
      product = fmt::format("(uint64_t){} * {} + ctx->r[{}] + ctx->r[{}]", rm, rs, lo, hi);
      break;
    case 4:
      product = fmt::format("(uint64_t){} * {}", rm, rs);
      break;
    case 5:
      product = fmt::format("(uint64_t){} * {} + {}", rm, rs, accumulator(hi, lo));
      break;
    case 6:
      // The factors are multiplied as signed, then cast to unsigned so that adding the accumulator
      // in the case below wraps without signed overflow.
      product = fmt::format("(uint64_t)((int64_t)(int32_t){} * (int32_t){})", rm, rs);
      break;
    default:
      product = fmt::format("(uint64_t)((int64_t)(int32_t){} * (int32_t){}) + {}", rm, rs,
                            accumulator(hi, lo));
      break;
  }
  // The whole product sits in r before lo and hi are written, so both may also be factors. Z tests
  // all 64 bits and N is bit 63; UMAAL sets no flags.
  out += fmt::format(
      "    {{ uint64_t r = {}; ctx->r[{}] = (uint32_t)r; ctx->r[{}] = (uint32_t)(r >> 32);{} "
      "}}\n",
      product, lo, hi, s && op != 2 ? " ctx->n = r >> 63; ctx->z = r == 0;" : "");
  return true;
}

bool translate_halfword_multiply(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                                 std::uint32_t insn) {
  const std::uint32_t rd = insn_bits(insn, 19, 16);
  const std::uint32_t rn = insn_bits(insn, 15, 12);
  const std::uint32_t x = insn_bits(insn, 5, 5);
  const std::uint32_t y = insn_bits(insn, 6, 6);
  const std::uint32_t op = insn_bits(insn, 22, 21);
  const std::string rm = arm_register_text(ctx, insn_bits(insn, 3, 0), address);
  const std::string rs = arm_register_text(ctx, insn_bits(insn, 11, 8), address);
  // With op 2 the result is 64 bits wide, rd holding the upper word and rn the lower, so r15 is
  // excluded for both.
  if (rd == 15 || (op == 2 && rn == 15)) return interpret(out, ctx, address, insn);
  switch (op) {
    case 0:  // SMLAxy
      out += fmt::format(
          "    ctx->r[{}] = accumulate(ctx, HALF({}, {}) * HALF({}, {}) + (int32_t){});\n", rd, rm,
          x, rs, y, arm_register_text(ctx, rn, address));
      break;
    case 1: {
      // A 32 by 16 bit product needs 48 bits, of which the upper 32 are kept: 0x00010000 times 2
      // gives 2.
      const std::string product =
          fmt::format("((int64_t)(int32_t){} * HALF({}, {})) >> 16", rm, rs, y);
      // For this op, bit 5 does not pick a half of Rm, which is used whole; it tells whether an
      // accumulator is added.
      if (x == 0) {  // SMLAWy
        // The product text ends in a shift, which binds more loosely than +, so it needs the
        // parentheses here.
        out += fmt::format("    ctx->r[{}] = accumulate(ctx, ({}) + (int32_t){});\n", rd, product,
                           arm_register_text(ctx, rn, address));
      } else {  // SMULWy
        out += fmt::format("    ctx->r[{}] = (uint32_t)({});\n", rd, product);
      }
      break;
    }
    case 2:  // SMLALxy
      // The 64-bit sum simply wraps and does not go through accumulate.
      out += fmt::format(
          "    {{ uint64_t r = {} + (uint64_t)(HALF({}, {}) * HALF({}, {})); ctx->r[{}] = "
          "(uint32_t)r; ctx->r[{}] = (uint32_t)(r >> 32); }}\n",
          accumulator(rd, rn), rm, x, rs, y, rn, rd);
      break;
    default:  // SMULxy
      out += fmt::format("    ctx->r[{}] = (uint32_t)(HALF({}, {}) * HALF({}, {}));\n", rd, rm, x,
                         rs, y);
      break;
  }
  return true;
}

bool translate_saturating_add(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                              std::uint32_t insn) {
  const std::uint32_t rd = insn_bits(insn, 15, 12);
  if (rd == 15) return interpret(out, ctx, address, insn);
  const std::string rm = arm_register_text(ctx, insn_bits(insn, 3, 0), address);
  const std::string rn = arm_register_text(ctx, insn_bits(insn, 19, 16), address);
  const std::uint32_t op = insn_bits(insn, 22, 21);
  const char* sign = op % 2 == 0 ? "+" : "-";
  // Bit 22 doubles the second operand, and the doubling saturates on its own before the sum does:
  // 0x40000000 doubled is held at 0x7FFFFFFF. Both steps work in 64 bits, so the C arithmetic
  // cannot overflow.
  const std::string second =
      op < 2 ? fmt::format("(int32_t){}", rn)
             : fmt::format("(int32_t)saturate(ctx, (int64_t)(int32_t){} * 2)", rn);
  out += fmt::format("    ctx->r[{}] = saturate(ctx, (int64_t)(int32_t){} {} {});\n", rd, rm, sign,
                     second);
  return true;
}

bool translate_clz(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                   std::uint32_t insn) {
  const std::uint32_t rd = insn_bits(insn, 15, 12);
  if (rd == 15) return interpret(out, ctx, address, insn);
  // __builtin_clz is undefined for 0, where the instruction gives 32.
  out += fmt::format("    {{ uint32_t m = {}; ctx->r[{}] = m ? __builtin_clz(m) : 32; }}\n",
                     arm_register_text(ctx, insn_bits(insn, 3, 0), address), rd);
  return true;
}

// The upper two bits of op1 choose the group. A case that cannot handle its encoding breaks out to
// the interpreter call at the end, which is sound because these cases append nothing before their
// last check.
bool translate_media(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                     std::uint32_t insn) {
  const std::uint32_t op1 = insn_bits(insn, 24, 20);
  const std::uint32_t op2 = insn_bits(insn, 7, 5);
  const std::uint32_t rd = insn_bits(insn, 15, 12);
  switch (op1 >> 3) {
    case 0:  // parallel additions and subtractions
      // These op1 and op2 values name no parallel operation; the remaining ones are passed on as
      // numbers for media_parallel to select by.
      if (rd == 15 || (op1 & 3) == 0 || op2 == 5 || op2 == 6) break;
      out += fmt::format("    ctx->r[{}] = media_parallel(ctx, {}, {}, {}, {});\n", rd, op1 & 7,
                         op2, arm_register_text(ctx, insn_bits(insn, 19, 16), address),
                         arm_register_text(ctx, insn_bits(insn, 3, 0), address));
      return true;
    case 1: {
      if (rd == 15) break;
      const std::string value = pack_saturate_extend(ctx, address, insn);
      // An empty text means that the group has no expression for this encoding.
      if (value.empty()) break;
      out += fmt::format("    ctx->r[{}] = {};\n", rd, value);
      return true;
    }
    case 2:
      return dual_multiply(out, ctx, address, insn);
    default: {
      // The sum of absolute differences has its destination in bits 19-16, and 15 in bits 15-12
      // means that nothing is added. Other encodings of this group are interpreted.
      const std::uint32_t target = insn_bits(insn, 19, 16);
      if (op1 != 0b11000 || op2 != 0 || target == 15) break;
      const std::uint32_t ra = insn_bits(insn, 15, 12);
      const std::string sum =
          fmt::format("media_usad8({}, {})", arm_register_text(ctx, insn_bits(insn, 3, 0), address),
                      arm_register_text(ctx, insn_bits(insn, 11, 8), address));
      out += fmt::format("    ctx->r[{}] = {};\n", target,
                         ra == 15 ? sum : fmt::format("{} + ctx->r[{}]", sum, ra));
      return true;
    }
  }
  return interpret(out, ctx, address, insn);
}

}  // namespace castforge::codegen
