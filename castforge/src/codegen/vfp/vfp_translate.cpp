// The VFP translations: arithmetic and the extension operations, comparisons, conversions, core
// and FPSCR transfers, and loads and stores through one span.
#include "castforge/src/codegen/vfp/vfp_translate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "castforge/src/codegen/arm/arm_translate.hpp"
#include "castforge/src/codegen/function_emit.hpp"

namespace castforge::codegen {

namespace {

// The register numbers of one instruction, unreduced.
struct VfpOperands {
  bool wide;  // double precision
  // For doubles this and the two below can reach 31; the text helpers reduce them modulo 16 only
  // when writing.
  std::uint32_t d;
  std::uint32_t n;
  std::uint32_t m;
};

// The extra bit is the lowest one of a single's number: field 3 with extra 1 is 7.
std::uint32_t single_number(std::uint32_t field, std::uint32_t extra) {
  return field * 2 + extra;
}
// The extra bit is the highest one of a double's number: field 2 with extra 1 is 18, which is
// later written as 2.
std::uint32_t double_number(std::uint32_t field, std::uint32_t extra) {
  return extra * 16 + field;
}

VfpOperands operands_of(std::uint32_t insn) {
  // The value 11 in bits 11 to 8 selects double precision; any other value is taken as single.
  const bool wide = insn_bits(insn, 11, 8) == 11;
  const auto number = wide ? double_number : single_number;
  return {wide, number(insn_bits(insn, 15, 12), insn_bits(insn, 22, 22)),
          number(insn_bits(insn, 19, 16), insn_bits(insn, 7, 7)),
          number(insn_bits(insn, 3, 0), insn_bits(insn, 5, 5))};
}

// "vfp_s(ctx, n)" or "vfp_d(ctx, n mod 16)".
std::string read_text(bool wide, std::uint32_t reg) {
  return wide ? fmt::format("vfp_d(ctx, {})", reg % 16) : fmt::format("vfp_s(ctx, {})", reg);
}

std::string store_text(bool wide, std::uint32_t reg, std::string_view value) {
  return wide ? fmt::format("vfp_set_d(ctx, {}, {});", reg % 16, value)
              : fmt::format("vfp_set_s(ctx, {}, {});", reg, value);
}

// Indexed by the op that translate_vfp_data_processing computes, and the same number is passed to
// vfp_vector, so the order here must not change on its own.
constexpr std::array<const char*, 9> EXPRESSIONS = {
    "acc + a * b", "acc - a * b", "-acc + a * b", "-acc - a * b", "a * b",
    "-(a * b)",    "a + b",       "a - b",        "a / b",
};

// Ops 9 to 12: moves, absolute values, negations and square roots.
std::string unary_body(const VfpOperands& v, std::uint32_t op) {
  if (op == 12) {
    if (v.wide) {
      return fmt::format("double v = {}; {}", read_text(true, v.m),
                         store_text(true, v.d, "sqrt(v)"));
    }
    return store_text(false, v.d, fmt::format("sqrtf({})", read_text(false, v.m)));
  }
  // Indexed by op - 9. These work on the bits and touch at most the sign, so no floating-point
  // operation can alter a NaN: 0xBF800000 (-1.0) with the mask becomes 0x3F800000 (1.0).
  static constexpr std::array<const char*, 3> HIGH = {"ctx->vfp[{}]", "ctx->vfp[{}] & 0x7FFFFFFFu",
                                                      "ctx->vfp[{}] ^ 0x80000000u"};
  if (v.wide) {
    // A double takes two neighbouring words, the low one at the even index: number 18 reduces to 2
    // and uses words 4 and 5.
    const std::uint32_t d2 = 2 * (v.d % 16);
    const std::uint32_t m2 = 2 * (v.m % 16);
    // The low word is copied unchanged because the sign sits in the high word. The format is
    // picked at run time, hence fmt::runtime.
    return fmt::format(
        "uint32_t low = ctx->vfp[{}], high = {}; ctx->vfp[{}] = low; ctx->vfp[{}] = high;", m2,
        fmt::format(fmt::runtime(HIGH[op - 9]), m2 + 1), d2, d2 + 1);
  }
  return fmt::format("ctx->vfp[{}] = {};", v.d, fmt::format(fmt::runtime(HIGH[op - 9]), v.m));
}

// Bits 23, 21 and 20 all set with bit 6: the extension operations.
bool vfp_extension(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                   std::uint32_t insn, const VfpOperands& v) {
  // These bits hold Vn in the other operations but select the operation here, so v.n means nothing
  // in this function.
  const std::uint32_t opc2 = insn_bits(insn, 19, 16);
  const bool bit7 = insn_bits(insn, 7, 7) != 0;
  // The single-precision numbers of Vd and Vm, whatever the precision.
  const std::uint32_t sd = single_number(insn_bits(insn, 15, 12), insn_bits(insn, 22, 22));
  // Conversions mix precisions, so v.m is wrong for a side that stays single: field 1 with extra 1
  // is word 3 here, but 17 when read as a double's number.
  const std::uint32_t sm = single_number(insn_bits(insn, 3, 0), insn_bits(insn, 5, 5));
  switch (opc2) {
    case 0x0:
    case 0x1: {
      // Gives 9 for a copy, 10 for the absolute value, 11 for negation and 12 for the square root;
      // opc2 1 with bit 7 set is 9 + 2 + 1 = 12.
      const std::uint32_t op = 9 + 2 * (opc2 & 1) + (bit7 ? 1 : 0);
      // There is no first operand, so the destination's number fills its place.
      emit_short_vector(out, v.wide, op, v.d, v.d, v.m, unary_body(v, op));
      return true;
    }
    case 0x4:
      out += fmt::format("    vfp_compare(ctx, {}, {});\n", read_text(v.wide, v.d),
                         read_text(v.wide, v.m));
      return true;
    case 0x5:
      out += fmt::format("    vfp_compare(ctx, {}, 0.0);\n", read_text(v.wide, v.d));
      return true;
    case 0x7:
      if (!bit7) break;
      if (v.wide) {
        out += fmt::format("    vfp_set_s(ctx, {}, (float){});\n", sd, read_text(true, v.m));
      } else {
        // The destination is a double although v was decoded as single; the bare field equals its
        // number modulo 16.
        out += fmt::format("    vfp_set_d(ctx, {}, (double){});\n", insn_bits(insn, 15, 12),
                           read_text(false, v.m));
      }
      return true;
    case 0x8: {
      // The word holds an integer: 0xFFFFFFFF becomes -1.0 with bit 7 set and 4294967295.0
      // without.
      const std::string source = bit7 ? fmt::format("(double)(int32_t)ctx->vfp[{}]", sm)
                                      : fmt::format("(double)ctx->vfp[{}]", sm);
      if (v.wide) {
        out += fmt::format("    {}\n", store_text(true, v.d, source));
      } else {
        // A double holds every 32-bit integer exactly, so the value is rounded once, by the cast
        // to float.
        out += fmt::format("    {}\n", store_text(false, v.d, fmt::format("(float){}", source)));
      }
      return true;
    }
    case 0xC:
    case 0xD: {
      if (!bit7) break;
      const std::string source =
          v.wide ? read_text(true, v.m) : fmt::format("(double){}", read_text(false, v.m));
      // The integer result is stored as raw bits, not as a float.
      out += fmt::format("    ctx->vfp[{}] = {}({});\n", sd,
                         opc2 == 0xC ? "vfp_to_u32" : "vfp_to_s32", source);
      return true;
    }
    default:
      break;
  }
  // Reached by unlisted operations and by the conversions above that break when bit 7 is clear.
  emit_interpret(out, ctx, address, insn);
  return true;
}

}  // namespace

// Wraps a ready scalar statement so that it runs only when the FPSCR asks for no vector. A
// destination in the first bank is scalar whatever the length, so no test is written for it:
// single 5 is below 8 and goes out plain, while double 5 is not below 4 and gets the test.
void emit_short_vector(std::string& out, bool is_double, std::uint32_t op, std::uint32_t d,
                       std::uint32_t n, std::uint32_t m, std::string_view scalar) {
  const std::uint32_t bank = is_double ? 4 : 8;
  if (d < bank) {
    out += fmt::format("    {{ {} }}\n", scalar);
    return;
  }
  out += fmt::format(
      "    if (UNLIKELY(*ctx->fpscr & FPSCR_LEN)) vfp_vector(ctx, {}, {}, {}, {}, {}); else {{ {} "
      "}}\n",
      op, is_double ? 1 : 0, d, n, m, scalar);
}

bool translate_vfp_data_processing(std::string& out, FunctionEmitContext& ctx,
                                   std::uint32_t address, std::uint32_t insn) {
  const VfpOperands v = operands_of(insn);
  // The mask drops bit 22, which belongs to Vd's number, and keeps bits 23, 21 and 20. 0xEE300A40
  // gives 3, and with bit 6 set op is 2 * 3 + 1 = 7, "a - b".
  const std::uint32_t opcode = (insn >> 20) & 0xB;
  const bool second = insn_bits(insn, 6, 6) != 0;
  std::uint32_t op = 0;
  switch (opcode) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
      op = 2 * opcode + (second ? 1 : 0);
      break;
    case 0x8:
      if (second) {
        emit_interpret(out, ctx, address, insn);
        return true;
      }
      op = 8;
      break;
    case 0xB:
      if (second) return vfp_extension(out, ctx, address, insn, v);
      [[fallthrough]];
    default:
      emit_interpret(out, ctx, address, insn);
      return true;
  }
  const char* type = v.wide ? "double" : "float";
  // All operands are copied to locals before the store, so the destination may also be a source.
  // acc is read even for operations that do not use it.
  const std::string body = fmt::format(
      "{} a = {}, b = {}, acc = {}; {}", type, read_text(v.wide, v.n), read_text(v.wide, v.m),
      read_text(v.wide, v.d), store_text(v.wide, v.d, EXPRESSIONS[op]));
  emit_short_vector(out, v.wide, op, v.d, v.n, v.m, body);
  return true;
}

bool translate_vfp_transfer(std::string& out, std::vector<std::uint32_t>& interpreted,
                            bool in_module, std::uint32_t address, std::uint32_t insn) {
  const std::uint32_t opc1 = insn_bits(insn, 23, 21);
  const std::uint32_t rt = insn_bits(insn, 15, 12);
  const bool to_core = insn_bits(insn, 20, 20) != 0;
  if (opc1 == 0 && rt != 15) {
    // The word moves as raw bits, without any conversion between integer and float.
    const std::uint32_t word = single_number(insn_bits(insn, 19, 16), insn_bits(insn, 7, 7)) % 32;
    out += to_core ? fmt::format("    ctx->r[{}] = ctx->vfp[{}];\n", rt, word)
                   : fmt::format("    ctx->vfp[{}] = ctx->r[{}];\n", word, rt);
    return true;
  }
  if (opc1 == 7 && insn_bits(insn, 19, 16) == 1) {
    if (!to_core) {
      // Register 15 as a source is the instruction's own address plus 8, known at translation
      // time, so a literal is written.
      out +=
          fmt::format("    *ctx->fpscr = {};\n", rt == 15 ? address_literal(in_module, address + 8)
                                                          : fmt::format("ctx->r[{}]", rt));
    } else if (rt != 15) {
      out += fmt::format("    ctx->r[{}] = *ctx->fpscr;\n", rt);
    } else {
      // Register 15 as a destination means the flags: f = 0x60000000 sets z and c and clears n and
      // v.
      out +=
          "    { uint32_t f = *ctx->fpscr; ctx->n = f >> 31; ctx->z = (f >> 30) & 1; ctx->c = (f "
          ">> "
          "29) & 1; ctx->v = (f >> 28) & 1; }\n";
    }
    return true;
  }
  emit_interpret(out, interpreted, in_module, address, insn);
  return true;
}

bool translate_vfp_load_store(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                              std::uint32_t insn) {
  const bool wide = insn_bits(insn, 11, 8) == 11;
  const bool load = insn_bits(insn, 20, 20) != 0;
  // This transfer between two core registers and the VFP registers shares the load and store
  // encodings, with bits 24, 23 and 21 clear. It has to be tested first, or the check for invalid
  // combinations below would send it to the interpreter.
  if ((insn & 0x0FE00000) == 0x0C400000) {
    const std::uint32_t rt = insn_bits(insn, 15, 12);
    const std::uint32_t rt2 = insn_bits(insn, 19, 16);
    if (rt == 15 || rt2 == 15) {
      emit_interpret(out, ctx, address, insn);
      return true;
    }
    const std::uint32_t i = wide ? 2 * insn_bits(insn, 3, 0)
                                 : single_number(insn_bits(insn, 3, 0), insn_bits(insn, 5, 5));
    // The second word wraps, so 31 is followed by 0.
    const std::uint32_t j = (i + 1) % 32;
    out += load ? fmt::format("    ctx->r[{}] = ctx->vfp[{}]; ctx->r[{}] = ctx->vfp[{}];\n", rt, i,
                              rt2, j)
                : fmt::format("    ctx->vfp[{}] = ctx->r[{}]; ctx->vfp[{}] = ctx->r[{}];\n", i, rt,
                              j, rt2);
    return true;
  }
  const bool pre = insn_bits(insn, 24, 24) != 0;
  const bool up = insn_bits(insn, 23, 23) != 0;
  const bool back = insn_bits(insn, 21, 21) != 0;
  const std::uint32_t rn = insn_bits(insn, 19, 16);
  // Rn 15 with write-back, and the combinations no VFP transfer has (decrement after, increment
  // before with write-back), go to the interpreter.
  if ((rn == 15 && back) || (!pre && !up) || (pre && up && back)) {
    emit_interpret(out, ctx, address, insn);
    return true;
  }
  const std::uint32_t imm8 = insn_bits(insn, 7, 0);
  const std::uint32_t offset = imm8 * 4;
  const std::uint32_t first = wide
                                  ? double_number(insn_bits(insn, 15, 12), insn_bits(insn, 22, 22))
                                  : single_number(insn_bits(insn, 15, 12), insn_bits(insn, 22, 22));
  std::uint32_t count = 1;
  // An access with an offset and no write-back moves one register; the others take their count
  // from imm8, which counts words. For doubles an odd imm8 rounds down, yet the offset keeps the
  // full value: 5 moves two doubles and steps the base by 20 bytes. The minimum of 1 keeps the
  // word list from being empty.
  if (!pre || back) count = std::max<std::uint32_t>(wide ? imm8 / 2 : imm8, 1);
  // The lowest address comes first in both directions, so registers always ascend in memory.
  // Storing two doubles downwards has imm8 4 and starts at base - 0x10.
  const std::string start = !up   ? fmt::format("base - 0x{:X}u", offset)
                            : pre ? fmt::format("base + 0x{:X}u", offset)
                                  : std::string("base");
  out += fmt::format("    {{ uint32_t base = {}, p = {};\n", arm_register_text(ctx, rn, address),
                     start);
  std::vector<std::string> words;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (wide) {
      // A double adds two entries, low word first, and the numbers wrap after word 31.
      words.push_back(fmt::format("ctx->vfp[{}]", 2 * (first + k) % 32));
      words.push_back(fmt::format("ctx->vfp[{}]", (2 * (first + k) + 1) % 32));
    } else {
      words.push_back(fmt::format("ctx->vfp[{}]", (first + k) % 32));
    }
  }
  emit_span_access(out, load, words);
  // Written after the transfer and computed from the saved base, not from p, which may already
  // include the offset.
  if (back) {
    out += fmt::format("    ctx->r[{}] = base {} 0x{:X}u;\n", rn, up ? "+" : "-", offset);
  }
  out += "    (void)p; }\n";
  return true;
}

}  // namespace castforge::codegen
