// Thumb instructions as C: shifts, additions, immediate and register operations, the hi-register
// forms and BX, loads and stores, address generation, extension and reversal, PUSH and POP, the
// multiple transfers, conditional branches, SWI, B and the BL and BLX pairs.
#include "castforge/src/codegen/thumb/thumb_translate.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>

#include "castforge/src/codegen/function_emit.hpp"

namespace castforge::codegen {

namespace {

// Turns one Thumb instruction at a time into C text appended to `out`, with the guest registers
// and flags held in `ctx` of the generated code. translate_thumb picks a helper by the top bits of
// the halfword, and the helper takes the fields apart with thumb_field and formats a statement or
// a braced block, so locals such as `a`, `b` and `r` never clash between instructions. Helpers
// that can leave the sequence return a bool: false follows text that ends in a jump, return or
// SVC, true means the next instruction can be reached. Encodings with no C form here go to
// emit_interpret_thumb, which also records their address.
constexpr std::string_view NZ = "ctx->n = r >> 31; ctx->z = r == 0;";
// The flag texts are pasted after code that has declared `a`, `b` and `r` as uint32_t, with r
// already computed; they read those locals, not the registers, so the destination may be written
// first. Carry is a wrapped sum: a = 0xFFFFFFFF, b = 1 gives r = 0, and 0 < a sets c. Overflow
// needs both operands to differ in sign from r. The test `r < a` holds only without a carry in.
constexpr std::string_view ADDFLAGS =
    "ctx->n = r >> 31; ctx->z = r == 0; ctx->c = r < a; ctx->v = ((a ^ r) & (b ^ r)) >> 31;";
// Carry after a subtraction means no borrow: a = 3, b = 5 gives r = 0xFFFFFFFE, so n = 1 and c =
// 0, while equal operands give z = 1 and c = 1.
constexpr std::string_view SUBFLAGS =
    "ctx->n = r >> 31; ctx->z = r == 0; ctx->c = a >= b; ctx->v = ((a ^ b) & (a ^ r)) >> 31;";

// Indexed by the condition field 0 to 13; branch_or_swi deals with 14 and 15 before it looks here.
constexpr std::array<const char*, 14> THUMB_CONDITIONS = {
    "C_EQ", "C_NE", "C_CS", "C_CC", "C_MI", "C_PL", "C_VS",
    "C_VC", "C_HI", "C_LS", "C_GE", "C_LT", "C_GT", "C_LE",
};

// Both bounds are inclusive: bits 6 to 3 of 0x4770 are (0x4770 >> 3) & 0xF = 14. The field must be
// narrower than 32 bits, or the mask's shift would be undefined.
constexpr std::uint32_t thumb_field(std::uint32_t h, unsigned high, unsigned low) {
  return (h >> low) & ((1u << (high - low + 1)) - 1);
}

std::string thumb_reg(std::uint32_t n) {
  return fmt::format("ctx->r[{}]", n);
}

// A hi-register operand: pc reads as the address + 4.
std::string hi_operand(const FunctionEmitContext& ctx, std::uint32_t n, std::uint32_t address) {
  return n == 15 ? address_literal(ctx, address + 4) : thumb_reg(n);
}

// Handles op 0 to 2 only, since translate_thumb sends 0x1800 and above to add_subtract. The source
// is copied to `m` first, so the carry still comes from the old value when source and destination
// are the same register.
void shift_immediate(std::string& out, std::uint32_t h) {
  const std::uint32_t op = thumb_field(h, 12, 11);
  const std::uint32_t imm5 = thumb_field(h, 10, 6);
  std::string value;
  std::string carry;
  if (op == 0) {
    // A left shift by 0 is a plain move that leaves the carry alone, so `carry` stays empty.
    // Otherwise the carry is the last bit shifted out: for a shift by 4, bit 32 - 4 = 28.
    value = imm5 == 0 ? "m" : fmt::format("m << {}", imm5);
    if (imm5 != 0) carry = fmt::format("(m >> {}) & 1", 32 - imm5);
  } else if (imm5 == 0) {
    // For the right shifts an amount field of 0 means 32. C leaves a 32-bit shift by 32 undefined,
    // so the result is spelled out: 0 for the logical shift, 32 copies of the sign for the
    // arithmetic one, with bit 31 as the carry in both.
    value = op == 1 ? "0" : "(uint32_t)((int32_t)m >> 31)";
    carry = "m >> 31";
  } else {
    value =
        op == 1 ? fmt::format("m >> {}", imm5) : fmt::format("(uint32_t)((int32_t)m >> {})", imm5);
    carry = fmt::format("(m >> {}) & 1", imm5 - 1);
  }
  out += fmt::format("    {{ uint32_t m = ctx->r[{}], r = {};{} ctx->r[{}] = r; {} }}\n",
                     thumb_field(h, 5, 3), value,
                     carry.empty() ? std::string() : fmt::format(" ctx->c = {};", carry),
                     thumb_field(h, 2, 0), NZ);
}

void add_subtract(std::string& out, std::uint32_t h) {
  const bool subtract = thumb_field(h, 9, 9) != 0;
  // Bits 8 to 6 are either a 3-bit immediate or a register number, as bit 10 says.
  const std::string operand = thumb_field(h, 10, 10) != 0 ? fmt::format("{}u", thumb_field(h, 8, 6))
                                                          : thumb_reg(thumb_field(h, 8, 6));
  out += fmt::format("    {{ uint32_t a = ctx->r[{}], b = {}, r = {}; ctx->r[{}] = r; {} }}\n",
                     thumb_field(h, 5, 3), operand, subtract ? "a - b" : "a + b",
                     thumb_field(h, 2, 0), subtract ? SUBFLAGS : ADDFLAGS);
}

void immediate_operation(std::string& out, std::uint32_t h) {
  const std::uint32_t rd = thumb_field(h, 10, 8);
  const std::uint32_t imm8 = thumb_field(h, 7, 0);
  switch (thumb_field(h, 12, 11)) {
    case 0:
      // The value is known at translation time, so z is written as a constant and n is 0 for any
      // 8-bit value; c and v keep their old values.
      out += fmt::format("    ctx->r[{}] = {}u; ctx->n = 0; ctx->z = {};\n", rd, imm8,
                         imm8 == 0 ? 1 : 0);
      break;
    case 1:
      // The compare form sets flags from the same subtraction but writes no register.
      out += fmt::format("    {{ uint32_t a = ctx->r[{}], b = {}u, r = a - b; {} }}\n", rd, imm8,
                         SUBFLAGS);
      break;
    case 2:
      out += fmt::format(
          "    {{ uint32_t a = ctx->r[{0}], b = {1}u, r = a + b; ctx->r[{0}] = r; {2} }}\n", rd,
          imm8, ADDFLAGS);
      break;
    default:
      out += fmt::format(
          "    {{ uint32_t a = ctx->r[{0}], b = {1}u, r = a - b; ctx->r[{0}] = r; {2} }}\n", rd,
          imm8, SUBFLAGS);
      break;
  }
}

// `a` is the old destination value and `b` the source, both copied before anything is written.
// Each case supplies the text that gives `r` its value; the test and compare cases leave out the
// register write.
void register_alu(std::string& out, std::uint32_t h) {
  const std::uint32_t rd = thumb_field(h, 2, 0);
  // Indexed by the operation number; only 2, 3, 4 and 7 look a name up, so the null entries are
  // not formatted.
  static constexpr std::array<const char*, 16> SHIFTS = {
      nullptr, nullptr, "shift_lsl", "shift_lsr", "shift_asr", nullptr, nullptr, "shift_ror",
      nullptr, nullptr, nullptr,     nullptr,     nullptr,     nullptr, nullptr, nullptr};
  const std::uint32_t op = thumb_field(h, 9, 6);
  std::string text;
  // For operations that change n and z only; c and v keep their values, for the multiplication
  // too.
  const auto plain = [&](std::string_view expression) {
    return fmt::format("r = {}; ctx->r[{}] = r; {}", expression, rd, NZ);
  };
  switch (op) {
    case 0:
      text = plain("a & b");
      break;
    case 1:
      text = plain("a ^ b");
      break;
    case 2:
    case 3:
    case 4:
    case 7:
      // The helper works on a copy of the carry and the copy is stored back afterwards, so an
      // amount for which it leaves the carry alone keeps the old flag.
      text = fmt::format("uint8_t sc = ctx->c; r = {}(a, b, &sc); ctx->r[{}] = r; {} ctx->c = sc;",
                         SHIFTS[op], rd, NZ);
      break;
    case 5:
      // The carry is taken from a 64-bit sum because `r < a` fails with a carry in: a = 5, b =
      // 0xFFFFFFFF, ci = 1 gives r = 5, which is not below a, although the sum 0x100000005
      // carries.
      text = fmt::format(
          "uint8_t ci = ctx->c; r = a + b + ci; ctx->r[{}] = r; {} ctx->c = ((uint64_t)a + b + "
          "ci) >> 32; ctx->v = ((a ^ r) & (b ^ r)) >> 31;",
          rd, NZ);
      break;
    case 6:
      // Subtracts one more when the carry is clear. The comparison is done in 64 bits since b +
      // !ci can wrap: with b = 0xFFFFFFFF and ci = 0 a 32-bit sum would be 0 and every a would
      // seem not to borrow.
      text = fmt::format(
          "uint8_t ci = ctx->c; r = a - b - !ci; ctx->r[{}] = r; {} ctx->c = (uint64_t)a >= "
          "(uint64_t)b + !ci; ctx->v = ((a ^ b) & (a ^ r)) >> 31;",
          rd, NZ);
      break;
    case 8:
      text = fmt::format("r = a & b; {}", NZ);
      break;
    case 9:
      // This is 0 - b with the subtraction flags simplified: only b = 0 avoids a borrow, and only
      // b = 0x80000000, its own negative, has the sign set in both b and r.
      text = fmt::format("r = 0 - b; ctx->r[{}] = r; {} ctx->c = b == 0; ctx->v = (b & r) >> 31;",
                         rd, NZ);
      break;
    case 10:
      text = fmt::format("r = a - b; {}", SUBFLAGS);
      break;
    case 11:
      text = fmt::format("r = a + b; {}", ADDFLAGS);
      break;
    case 12:
      text = plain("a | b");
      break;
    case 13:
      text = plain("a * b");
      break;
    case 14:
      text = plain("a & ~b");
      break;
    default:
      text = plain("~b");
      break;
  }
  out += fmt::format("    {{ uint32_t a = ctx->r[{}], b = ctx->r[{}], r; {} }}\n", rd,
                     thumb_field(h, 5, 3), text);
}

// Of these forms only the compare sets flags. False is returned whenever pc is the destination or
// the plain exchange branch is taken; the linking branch returns true because execution comes back
// behind it.
bool hi_register(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                 std::uint32_t h) {
  // The register number's top bit sits apart in bit 7, so destinations run from 0 to 15.
  const std::uint32_t rd = thumb_field(h, 7, 7) * 8 + thumb_field(h, 2, 0);
  const std::uint32_t rm = thumb_field(h, 6, 3);
  const std::string m = hi_operand(ctx, rm, address);
  switch (thumb_field(h, 9, 8)) {
    case 0:
      // Writing pc stays in Thumb state: bit 0 is dropped from the sum, and the target goes
      // through the shared dispatch label.
      if (rd == 15) {
        out += fmt::format("    target = ({} + {}) & ~1u; goto dispatch;\n",
                           address_literal(ctx, address + 4), m);
        return false;
      }
      out += fmt::format("    ctx->r[{}] = {} + {};\n", rd, thumb_reg(rd), m);
      return true;
    case 1:
      out += fmt::format("    {{ uint32_t a = {}, b = {}, r = a - b; {} }}\n",
                         hi_operand(ctx, rd, address), m, SUBFLAGS);
      return true;
    case 2:
      // A move of r14 to pc is emitted as a function return rather than a dispatch; the state flag
      // is not touched, as this form does not exchange.
      if (rd == 15 && rm == 14) {
        out += "    ctx->r[15] = ctx->r[14] & ~1u; RETURN();\n";
        return false;
      }
      if (rd == 15) {
        out += fmt::format("    target = {} & ~1u; goto dispatch;\n", m);
        return false;
      }
      out += fmt::format("    ctx->r[{}] = {};\n", rd, m);
      return true;
    default:
      break;
  }
  // With bit 7 clear this is the exchange branch without a link. Through r14 it counts as a
  // return, through another register as a jump; the operand is passed with bit 0 intact, since
  // that bit selects the state.
  if (thumb_field(h, 7, 7) == 0) {
    if (rm == 14) {
      out += "    RETURN_TO_T(ctx->r[14]);\n";
    } else {
      out += fmt::format("    JUMP_TO({});\n", m);
    }
    return false;
  }
  const std::string back = address_literal(ctx, address + 2);
  // The target is read into `v` before r14 is overwritten, which matters when r14 is itself the
  // operand. `thumb` must be set before r[15], because the mask reads it: a Thumb target loses bit
  // 0, an ARM target bits 0 and 1. The link value has bit 0 set so that the return lands in Thumb
  // state.
  out += fmt::format(
      "    {{ uint32_t v = {}; ctx->r[14] = {} | 1; ctx->thumb = v & 1; ctx->r[15] = v & "
      "(ctx->thumb ? ~1u : ~3u); }}\n",
      m, back);
  out += "    CALL(kestle_call);\n";
  out += fmt::format("    RETURNED_T({});\n", back);
  return true;
}

enum class ThumbAccess { Word, Half, Byte, SignedByte, SignedHalf };

// The address text is evaluated before the assignment, so the destination may also be the base.
// Signed loads narrow first and then widen: a byte 0x80 becomes 0xFFFFFF80.
void thumb_load(std::string& out, ThumbAccess access, std::uint32_t rd, const std::string& where) {
  switch (access) {
    case ThumbAccess::Word:
      out += fmt::format("    ctx->r[{}] = mem_read32(ctx, {});\n", rd, where);
      break;
    case ThumbAccess::Half:
      out += fmt::format("    ctx->r[{}] = mem_read16(ctx, {});\n", rd, where);
      break;
    case ThumbAccess::Byte:
      out += fmt::format("    ctx->r[{}] = mem_read8(ctx, {});\n", rd, where);
      break;
    case ThumbAccess::SignedByte:
      out += fmt::format("    ctx->r[{}] = (uint32_t)(int32_t)(int8_t)mem_read8(ctx, {});\n", rd,
                         where);
      break;
    case ThumbAccess::SignedHalf:
      out += fmt::format("    ctx->r[{}] = (uint32_t)(int32_t)(int16_t)mem_read16(ctx, {});\n", rd,
                         where);
      break;
  }
}

// Signedness has no meaning for a store; callers pass Word, Half or Byte, and what is not Half or
// Byte is written as a word.
void thumb_store(std::string& out, ThumbAccess access, std::uint32_t rd, const std::string& where) {
  switch (access) {
    case ThumbAccess::Half:
      out += fmt::format("    mem_write16(ctx, {}, (uint16_t)ctx->r[{}]);\n", where, rd);
      break;
    case ThumbAccess::Byte:
      out += fmt::format("    mem_write8(ctx, {}, (uint8_t)ctx->r[{}]);\n", where, rd);
      break;
    default:
      out += fmt::format("    mem_write32(ctx, {}, ctx->r[{}]);\n", where, rd);
      break;
  }
}

void thumb_transfer(std::string& out, bool is_load, ThumbAccess access, std::uint32_t rd,
                    const std::string& where) {
  if (is_load) {
    thumb_load(out, access, rd, where);
  } else {
    thumb_store(out, access, rd, where);
  }
}

// Bits 11 to 9 select among eight transfers, the signed loads filling the slots with bit 9 set.
// For example 0x5E88 has bits 11 and 10 at 3 and bit 9 set: a signed halfword load into r0 from r1
// + r2.
void register_offset_transfer(std::string& out, std::uint32_t h) {
  const std::uint32_t rd = thumb_field(h, 2, 0);
  const std::string where =
      fmt::format("ctx->r[{}] + ctx->r[{}]", thumb_field(h, 5, 3), thumb_field(h, 8, 6));
  const bool b9 = thumb_field(h, 9, 9) != 0;
  switch (thumb_field(h, 11, 10)) {
    case 0:
      thumb_store(out, b9 ? ThumbAccess::Half : ThumbAccess::Word, rd, where);
      break;
    case 1:
      if (b9) {
        thumb_load(out, ThumbAccess::SignedByte, rd, where);
      } else {
        thumb_store(out, ThumbAccess::Byte, rd, where);
      }
      break;
    case 2:
      thumb_load(out, b9 ? ThumbAccess::Half : ThumbAccess::Word, rd, where);
      break;
    default:
      thumb_load(out, b9 ? ThumbAccess::SignedHalf : ThumbAccess::Byte, rd, where);
      break;
  }
}

// The caller must rule out an instruction that names no register at all. Words are listed from the
// lowest address up: r0 to r7 in order, then r14 for a push or the return address for a pop.
// 0xB510 pushes r4 and r14, so 8 bytes starting at sp - 8.
void push_pop(std::string& out, std::uint32_t h) {
  const bool pop = thumb_field(h, 11, 11) != 0;
  const bool extra = thumb_field(h, 8, 8) != 0;
  std::vector<std::string> words = register_list_texts(thumb_field(h, 7, 0));
  if (extra) words.emplace_back(pop ? "next" : "ctx->r[14]");
  const std::size_t bytes = 4 * words.size();
  if (!pop) {
    out += fmt::format("    {{ uint32_t start = ctx->r[13] - {}u, p = start;\n", bytes);
    emit_span_access(out, false, words);
    // sp moves only after the words have been written.
    out += "    ctx->r[13] = start; (void)p; }\n";
    return;
  }
  out += "    { uint32_t p = ctx->r[13];\n";
  // The popped return address goes to a local, so that sp can be advanced before control leaves
  // the block.
  if (extra) out += "    uint32_t next;\n";
  emit_span_access(out, true, words);
  out += fmt::format("    ctx->r[13] += {}u;\n", bytes);
  out += extra ? "    RETURN_TO_T(next); }\n" : "    (void)p; }\n";
}

void multiple_transfer(std::string& out, std::uint32_t h) {
  const std::uint32_t rb = thumb_field(h, 10, 8);
  const std::uint32_t list = thumb_field(h, 7, 0);
  const bool is_load = thumb_field(h, 11, 11) != 0;
  // An empty list transfers nothing here and only moves the base up by 0x40.
  if (list == 0) {
    out += fmt::format("    ctx->r[{}] += 0x40u;\n", rb);
    return;
  }
  // The final address is computed up front, since a load may replace the base register.
  out +=
      fmt::format("    {{ uint32_t p = ctx->r[{}], fin = p + {}u;\n", rb, 4 * std::popcount(list));
  emit_span_access(out, is_load, register_list_texts(list));
  // A load that includes the base keeps the loaded word, so the write-back is dropped: 0xC906
  // loads r1 and r2 from r1, and r1 ends as the first word. A store always writes back, after the
  // old base has been stored if it is in the list.
  if (!is_load || (list & (1u << rb)) == 0) out += fmt::format("    ctx->r[{}] = fin;\n", rb);
  out += "    (void)fin; }\n";
}

// 0xB000 to 0xBFFF.
bool miscellaneous(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                   std::uint32_t h) {
  const std::string rs = thumb_reg(thumb_field(h, 5, 3));
  const std::uint32_t rd = thumb_field(h, 2, 0);
  switch (thumb_field(h, 11, 8)) {
    case 0x0:
      // The 7-bit amount counts words and bit 7 gives the direction: 0xB082 lowers sp by 8.
      out += fmt::format("    ctx->r[13] = ctx->r[13] {} 0x{:X}u;\n",
                         thumb_field(h, 7, 7) != 0 ? "-" : "+", thumb_field(h, 6, 0) * 4);
      return true;
    case 0x2: {
      // Ordered by bits 7 and 6: signed halfword, signed byte, unsigned halfword, unsigned byte.
      // The form is picked at run time, hence fmt::runtime.
      static constexpr std::array<const char*, 4> FORMS = {"(uint32_t)(int32_t)(int16_t){}",
                                                           "(uint32_t)(int32_t)(int8_t){}",
                                                           "({} & 0xFFFF)", "({} & 0xFF)"};
      out += fmt::format("    ctx->r[{}] = {};\n", rd,
                         fmt::format(fmt::runtime(FORMS[thumb_field(h, 7, 6)]), rs));
      return true;
    }
    case 0x4:
    case 0x5:
    case 0xC:
    case 0xD:
      if (thumb_field(h, 8, 0) == 0) break;  // an empty list: no span to write
      push_pop(out, h);
      // Only a pop that includes pc ends the sequence; a push, or a pop of r0 to r7 alone, runs
      // on.
      return thumb_field(h, 11, 11) == 0 || thumb_field(h, 8, 8) == 0;
    // These two groups emit no statement at all, and translation goes on with the next
    // instruction.
    case 0x6:
    case 0xF:
      return true;
    case 0xA:
      switch (thumb_field(h, 7, 6)) {
        case 0:
          out += fmt::format("    ctx->r[{}] = __builtin_bswap32({});\n", rd, rs);
          return true;
        case 1:
          // Swaps the bytes inside each halfword: 0x11223344 becomes 0x22114433.
          out += fmt::format(
              "    ctx->r[{}] = (({} & 0x00FF00FFu) << 8) | (({} & 0xFF00FF00u) >> 8);\n", rd, rs,
              rs);
          return true;
        case 3:
          // Swaps the low two bytes and extends the sign of the result: 0x1280 becomes 0x8012 and
          // then 0xFFFF8012.
          out += fmt::format(
              "    ctx->r[{}] = (uint32_t)(int32_t)(int16_t)((({} & 0xFF) << 8) | (({} >> 8) & "
              "0xFF));\n",
              rd, rs, rs);
          return true;
        default:
          break;
      }
      break;
    default:
      break;
  }
  // Every case that breaks out of the switch ends here, including the empty push or pop and the
  // unassigned reversal form.
  emit_interpret_thumb(out, ctx.interpreted, ctx.in_module, address, static_cast<std::uint16_t>(h));
  return true;
}

// 0xD000 to 0xDFFF.
bool branch_or_swi(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                   std::uint32_t h) {
  const std::uint32_t cond = thumb_field(h, 11, 8);
  if (cond == 15) {
    // Passes the address of the following instruction, where the guest resumes, and the 8-bit
    // comment field.
    out += fmt::format("    SVC({}, 0x{:X}u);\n", address_literal(ctx, address + 2),
                       thumb_field(h, 7, 0));
    return false;
  }
  if (cond == 14) {
    emit_interpret_thumb(out, ctx.interpreted, ctx.in_module, address,
                         static_cast<std::uint16_t>(h));
    return true;
  }
  // The signed byte counts halfwords from address + 4, and unsigned wrap-around carries the
  // negative ones: 0xD0FE at 0x1000 has offset 0xFFFFFFFC and so branches to 0x1000, itself.
  const auto offset =
      static_cast<std::uint32_t>(static_cast<std::int8_t>(thumb_field(h, 7, 0))) * 2;
  out += fmt::format("    if ({}) {{\n", THUMB_CONDITIONS[cond]);
  // The result of emit_dispatch is ignored because the jump is conditional: the untaken path
  // always reaches the next instruction.
  emit_dispatch(out, ctx, address + 4 + offset, true);
  out += "    }\n";
  return true;
}

// 0xE000 to 0xFFFF.
bool branch_or_call(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                    std::uint32_t h, std::optional<std::uint16_t> next,
                    const velmor::aot::discover::InsnFlow& flow) {
  if (h < 0xE800) {
    // Moving bit 10 up to bit 31 and shifting back arithmetically by 20 extends the sign and
    // doubles the offset in one go: 0xE7FE gives -4, a branch to itself.
    const auto offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(h << 21) >> 20);
    return emit_dispatch(out, ctx, address + 4 + offset, true);
  }
  // Both halves are translated as one call only when the flow record also treats them as 4 bytes
  // and the second half is a valid partner. A lone half, or a first half without its partner, is
  // interpreted.
  if (h < 0xF800 && h >= 0xF000 && next && flow.length == 4 &&
      (*next >= 0xF800 || (*next >= 0xE800 && *next < 0xF000))) {
    // The first half holds the signed upper part, scaled by 0x1000, and the second the lower 11
    // bits, scaled by 2: 0xF000 0xF802 at 0x1000 calls 0x1004 + 4 = 0x1008.
    const auto high = static_cast<std::uint32_t>(static_cast<std::int32_t>(h << 21) >> 9);
    const std::uint32_t target = address + 4 + high + thumb_field(*next, 10, 0) * 2;
    const bool exchange = *next < 0xF000;
    // A second half below 0xF000 switches to ARM state, so its target is rounded down to a word:
    // 0x100A becomes 0x1008. The return address is the instruction after the pair, with bit 0 set
    // for Thumb.
    return emit_call(out, ctx, (address + 4) | 1, exchange ? target & ~3u : target, !exchange);
  }
  emit_interpret_thumb(out, ctx.interpreted, ctx.in_module, address, static_cast<std::uint16_t>(h));
  return true;
}

}  // namespace

// Each call appends the address to the caller's list, without checking for duplicates, so the list
// mirrors the INTERPRET statements written.
void emit_interpret_thumb(std::string& out, std::vector<std::uint32_t>& interpreted, bool in_module,
                          std::uint32_t address, std::uint16_t halfword) {
  out +=
      fmt::format("    INTERPRET({}, 0x{:04X}u);\n", address_literal(in_module, address), halfword);
  interpreted.push_back(address);
}

// Ascending register order is part of the contract: the multiple transfers place the lowest
// register at the lowest address. Bits above 7 are ignored, so r14 and pc are added by push_pop.
std::vector<std::string> register_list_texts(std::uint32_t list) {
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < 8; ++i) {
    if ((list & (1u << i)) != 0) texts.push_back(thumb_reg(i));
  }
  return texts;
}

// `next` is needed only for the two-halfword calls. Returns false when the emitted text does not
// run on into the following instruction.
bool translate_thumb(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                     std::uint16_t first, std::optional<std::uint16_t> next,
                     const velmor::aot::discover::InsnFlow& flow) {
  const std::uint32_t h = first;
  // Taken out first, so the switch below sees only the values 0 to 6.
  if (h >= 0xE000) return branch_or_call(out, ctx, address, h, next, flow);
  switch (h >> 13) {
    case 0:
      if (h < 0x1800) {
        shift_immediate(out, h);
      } else {
        add_subtract(out, h);
      }
      return true;
    case 1:
      immediate_operation(out, h);
      return true;
    case 2:
      if (h < 0x4400) {
        register_alu(out, h);
        return true;
      }
      if (h < 0x4800) return hi_register(out, ctx, address, h);
      if (h < 0x5000) {
        // The pc base is address + 4 rounded down to a word: at 0x1002 with an immediate of 1 the
        // word at 0x1004 + 4 = 0x1008 is read. The load is done when the generated code runs, not
        // folded into a constant.
        thumb_load(out, ThumbAccess::Word, thumb_field(h, 10, 8),
                   address_literal(ctx, ((address + 4) & ~3u) + thumb_field(h, 7, 0) * 4));
        return true;
      }
      register_offset_transfer(out, h);
      return true;
    case 3: {
      const bool byte = thumb_field(h, 12, 12) != 0;
      // The 5-bit offset counts units of the access size, so words reach up to 124 bytes and bytes
      // up to 31.
      const std::uint32_t offset = thumb_field(h, 10, 6) * (byte ? 1 : 4);
      thumb_transfer(out, thumb_field(h, 11, 11) != 0, byte ? ThumbAccess::Byte : ThumbAccess::Word,
                     thumb_field(h, 2, 0),
                     fmt::format("ctx->r[{}] + 0x{:X}u", thumb_field(h, 5, 3), offset));
      return true;
    }
    case 4:
      if (h < 0x9000) {
        thumb_transfer(
            out, thumb_field(h, 11, 11) != 0, ThumbAccess::Half, thumb_field(h, 2, 0),
            fmt::format("ctx->r[{}] + 0x{:X}u", thumb_field(h, 5, 3), thumb_field(h, 10, 6) * 2));
      } else {
        thumb_transfer(out, thumb_field(h, 11, 11) != 0, ThumbAccess::Word, thumb_field(h, 10, 8),
                       fmt::format("ctx->r[13] + 0x{:X}u", thumb_field(h, 7, 0) * 4));
      }
      return true;
    case 5:
      if (h < 0xA800) {
        // Uses the same word-aligned pc base as the literal load, but yields the address itself.
        out += fmt::format("    ctx->r[{}] = {};\n", thumb_field(h, 10, 8),
                           address_literal(ctx, ((address + 4) & ~3u) + thumb_field(h, 7, 0) * 4));
        return true;
      }
      if (h < 0xB000) {
        out += fmt::format("    ctx->r[{}] = ctx->r[13] + 0x{:X}u;\n", thumb_field(h, 10, 8),
                           thumb_field(h, 7, 0) * 4);
        return true;
      }
      return miscellaneous(out, ctx, address, h);
    default:
      if (h < 0xD000) {
        multiple_transfer(out, h);
        return true;
      }
      return branch_or_swi(out, ctx, address, h);
  }
}

}  // namespace castforge::codegen
