// Data processing with an immediate or a shifted register operand, and the status registers.
// Declared in arm_translate.hpp with the rest of the ARM translation.
#include <fmt/format.h>

#include <array>

#include "castforge/src/codegen/arm/arm_translate.hpp"

namespace castforge::codegen {

namespace {

// The values are the numbers encoded in bits 24-21, so the order is fixed. It indexes RESULTS, and
// the range tests below rely on TST to CMN being 8 to 11 and ORR to MVN being 12 to 15.
enum Opcode : std::uint32_t {
  AND,
  EOR,
  SUB,
  RSB,
  ADD,
  ADC,
  SBC,
  RSC,
  TST,
  TEQ,
  CMP,
  CMN,
  ORR,
  MOV,
  BIC,
  MVN,
};

// Indexed by Opcode; a, b and ci are locals of the emitted block. The four comparisons repeat the
// expressions of AND, EOR, SUB and ADD because the flags still need r. A clear carry means a
// borrow, so SBC of 5 and 3 with ci 0 gives 1.
constexpr std::array<const char*, 16> RESULTS = {
    "a & b", "a ^ b", "a - b", "b - a", "a + b", "a + b + ci", "a - b - !ci", "b - a - !ci",
    "a & b", "a ^ b", "a - b", "a + b", "a | b", "b",          "a & ~b",      "~b",
};

constexpr std::array<const char*, 4> SHIFT_HELPERS = {"shift_lsl", "shift_lsr", "shift_asr",
                                                      "shift_ror"};

// These operations take C from the shifter and leave V alone; the others work out both from their
// operands.
constexpr bool is_logical(std::uint32_t op) {
  return op == AND || op == EOR || op == TST || op == TEQ || op >= ORR;
}

constexpr bool is_compare(std::uint32_t op) {
  return op >= TST && op <= CMN;
}

// A zero rotation is split off because a 32-bit shift by 32 is undefined. Low bits 0x4FF rotate
// 0xFF right by 8 and give 0xFF000000.
constexpr std::uint32_t rotated_immediate(std::uint32_t insn) {
  const std::uint32_t value = insn & 0xFF;
  const std::uint32_t rotation = ((insn >> 8) & 0xF) * 2;
  return rotation == 0 ? value : (value >> rotation) | (value << (32 - rotation));
}

struct ShiftTexts {
  std::string value;
  std::string carry;
};

// Rm (in `m`) shifted by a constant: the value and the shifter's carry.
ShiftTexts constant_shift(std::uint32_t type, std::uint32_t n) {
  // An amount of 0 is special for each type: LSL keeps the value and C, LSR and ASR shift by 32,
  // and ROR becomes a one-bit rotate through carry. For 1 to 31 the carry is the last bit shifted
  // out, so LSL by 4 takes bit 28.
  switch (type) {
    case 0:
      if (n == 0) return {"m", "ctx->c"};
      return {fmt::format("m << {}", n), fmt::format("(m >> {}) & 1", 32 - n)};
    case 1:
      if (n == 0) return {"0", "m >> 31"};
      return {fmt::format("m >> {}", n), fmt::format("(m >> {}) & 1", n - 1)};
    case 2:
      // Shifting by 31 fills the word with the sign as 32 would, without an undefined C shift.
      if (n == 0) return {"(uint32_t)((int32_t)m >> 31)", "m >> 31"};
      return {fmt::format("(uint32_t)((int32_t)m >> {})", n), fmt::format("(m >> {}) & 1", n - 1)};
    default:
      if (n == 0) return {"((uint32_t)ctx->c << 31) | (m >> 1)", "m & 1"};
      return {fmt::format("(m >> {}) | (m << {})", n, 32 - n), fmt::format("(m >> {}) & 1", n - 1)};
  }
}

const char* carry_and_overflow(std::uint32_t op) {
  switch (op) {
    case SUB:
    case CMP:
      return "    ctx->c = a >= b; ctx->v = ((a ^ b) & (a ^ r)) >> 31;\n";
    case RSB:
      return "    ctx->c = b >= a; ctx->v = ((b ^ a) & (b ^ r)) >> 31;\n";
    case ADD:
    case CMN:
      return "    ctx->c = r < a; ctx->v = ((a ^ r) & (b ^ r)) >> 31;\n";
    case ADC:
      // The r < a test of ADD breaks down with a carry in: 5 + 0xFFFFFFFF + 1 wraps to 5, which is
      // not below 5. Bit 32 of a 64-bit sum still shows the carry.
      return "    ctx->c = ((uint64_t)a + b + ci) >> 32; ctx->v = ((a ^ r) & (b ^ r)) >> 31;\n";
    case SBC:
      // In 64 bits, b plus the borrow cannot wrap to 0 when b is 0xFFFFFFFF.
      return "    ctx->c = (uint64_t)a >= (uint64_t)b + !ci; ctx->v = ((a ^ b) & (a ^ r)) >> "
             "31;\n";
    case RSC:
      return "    ctx->c = (uint64_t)b >= (uint64_t)a + !ci; ctx->v = ((b ^ a) & (b ^ r)) >> "
             "31;\n";
    default:
      return "    ctx->c = sc;\n";
  }
}

}  // namespace

// Emits one braced block that reads the operands into locals, computes r, sets the flags and
// writes Rd last, so Rd may also be an operand. Returns false when the emitted code leaves through
// r15 and does not run on into the next instruction.
bool translate_data_processing(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                               std::uint32_t insn) {
  const std::uint32_t op = (insn >> 21) & 0xF;
  const bool s = ((insn >> 20) & 1) != 0;
  const std::uint32_t rn = (insn >> 16) & 0xF;
  const std::uint32_t rd = (insn >> 12) & 0xF;
  // With S, a write of r15 copies the saved status register.
  if (s && rd == 15 && !is_compare(op)) {
    emit_interpret(out, ctx, address, insn);
    return true;
  }
  const bool carry_case = s && is_logical(op);
  const bool immediate = ((insn >> 25) & 1) != 0;
  const bool register_shift = !immediate && ((insn >> 4) & 1) != 0;
  out += "    {\n";
  if (immediate) {
    const std::uint32_t value = rotated_immediate(insn);
    out += fmt::format("    uint32_t b = 0x{:08X}u;\n", value);
    if (carry_case) {
      // A rotated immediate puts its bit 31 in the carry, an unrotated one keeps C. Low bits 0x102
      // give 0x80000000 and a carry of 1.
      out += ((insn >> 8) & 0xF) != 0 ? fmt::format("    uint8_t sc = {};\n", value >> 31)
                                      : std::string("    uint8_t sc = ctx->c;\n");
    }
  } else if (register_shift) {
    // Declared even when no flag needs it, because the helper takes its address.
    out += "    uint8_t sc = ctx->c;\n";
    // With the amount in a register, r15 reads 12 bytes ahead instead of 8; the first operand
    // below follows the same rule.
    out += fmt::format("    uint32_t b = {}({}, {}, &sc);\n", SHIFT_HELPERS[(insn >> 5) & 3],
                       arm_register_text(ctx, insn & 0xF, address, 12),
                       arm_register_text(ctx, (insn >> 8) & 0xF, address, 12));
  } else {
    const ShiftTexts shift = constant_shift((insn >> 5) & 3, (insn >> 7) & 0x1F);
    out += fmt::format("    uint32_t m = {};\n", arm_register_text(ctx, insn & 0xF, address));
    out += fmt::format("    uint32_t b = {};\n", shift.value);
    if (carry_case) out += fmt::format("    uint8_t sc = {};\n", shift.carry);
  }
  if (op != MOV && op != MVN) {
    out += fmt::format("    uint32_t a = {};\n",
                       arm_register_text(ctx, rn, address, register_shift ? 12 : 8));
    if (op == ADC || op == SBC || op == RSC) out += "    uint8_t ci = ctx->c;\n";
  }
  out += fmt::format("    uint32_t r = {};\n", RESULTS[op]);
  if (s) {
    out += "    ctx->n = r >> 31; ctx->z = r == 0;\n";
    out += carry_and_overflow(op);
  }
  bool continues = true;
  if (!is_compare(op)) {
    if (rd != 15) {
      out += fmt::format("    ctx->r[{}] = r;\n", rd);
    } else if (op == MOV && (insn & 0x02000FFF) == 0x0000000E) {  // MOV pc, lr
      out += "    ctx->r[15] = r & ~3u; RETURN();\n";
      continues = false;
    } else {
      // The block declares neither target nor the dispatch label; the emitted function around it
      // has to provide them.
      out += "    target = r & ~3u; goto dispatch;\n";
      continues = false;
    }
  }
  out += "    }\n";
  return continues;
}

bool translate_status_access(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                             std::uint32_t insn) {
  const std::uint32_t rd = (insn >> 12) & 0xF;
  const bool saved = ((insn >> 22) & 1) != 0;
  const bool write = ((insn >> 21) & 1) != 0;
  const std::uint32_t mask = (insn >> 16) & 0xF;
  // The saved status register, r15 as a destination and the control and extension fields are
  // the interpreter's.
  if (saved || (!write && rd == 15) || (write && (mask & 0x3) != 0)) {
    emit_interpret(out, ctx, address, insn);
    return true;
  }
  // The bit positions must match those unpacked by the write path below. With n and c set and the
  // rest clear, the word is 0xA000001F.
  if (!write) {
    // The status word reads as ARM state in System mode with interrupts enabled.
    out += fmt::format(
        "    ctx->r[{}] = ((uint32_t)ctx->n << 31) | ((uint32_t)ctx->z << 30) | "
        "((uint32_t)ctx->c << 29) | ((uint32_t)ctx->v << 28) | ((uint32_t)ctx->q << 27) | "
        "((uint32_t)(ctx->ge & 0xF) << 16) | 0x1Fu;\n",
        rd);
    return true;
  }
  out += "    {\n";
  const std::string value = ((insn >> 25) & 1) != 0
                                ? fmt::format("0x{:08X}u", rotated_immediate(insn))
                                : arm_register_text(ctx, insn & 0xF, address);
  out += fmt::format("    uint32_t value = {};\n", value);
  // Mask bit 3 selects the flag byte and bit 2 the GE bits, independently of each other; a field
  // that is not selected keeps its old contents.
  if ((mask & 0x8) != 0) {
    out += "    ctx->n = value >> 31; ctx->z = (value >> 30) & 1; ctx->c = (value >> 29) & 1;\n";
    out += "    ctx->v = (value >> 28) & 1; ctx->q = (value >> 27) & 1;\n";
  }
  if ((mask & 0x4) != 0) out += "    ctx->ge = (value >> 16) & 0xF;\n";
  out += "    }\n";
  return true;
}

}  // namespace castforge::codegen
