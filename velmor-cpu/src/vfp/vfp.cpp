// VFP data processing with short vectors, and the traces of results that became NaNs.
#include "velmor-cpu/src/vfp/vfp.hpp"

#include <array>
#include <cstdint>
#include <type_traits>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"

namespace velmor::cpu {
namespace {

// The logger is looked up on the first call and the reference is kept, so no lookup runs during
// static initialisation. Its name differs from the one used in transfer.cpp, which lets NaN traces
// be told apart from other VFP messages.
log::Logger& nan_log() {
  static auto& log = log::logger("velmor_cpu::vfp::nan");
  return log;
}

// Register numbers of one precision, with the short-vector bank geometry. For doubles the
// 4-bit field is the register; a set D, N or M bit only moves it out of bank 0.
struct Reg {
  std::uint32_t number;
  // Bank 0 is s0..s7 or d0..d3. A destination there makes the whole operation scalar; an m operand
  // there stays fixed while the others step.
  bool in_bank0;
};

Reg single_reg(std::uint32_t field, std::uint32_t low_bit) {
  const std::uint32_t number = field << 1 | low_bit;
  return {number, number < 8};
}

// With field 2, a clear extra bit gives d2 in bank 0, while a set one still gives d2 but counts as
// outside it, so the operation may run as a vector.
Reg double_reg(std::uint32_t field, std::uint32_t extra_bit) {
  return {field, extra_bit == 0 && field < 4};
}

struct Operands {
  Reg d, n, m;
};

// For the extension group bits 19..16 and 7 belong to the opcode, so n means nothing there and
// only d and m may be used.
Operands operands(std::uint32_t instruction, bool is_double) {
  const std::uint32_t vd = bits(instruction, 15, 12);
  const std::uint32_t vn = bits(instruction, 19, 16);
  const std::uint32_t vm = bits(instruction, 3, 0);
  const std::uint32_t d = bits(instruction, 22, 22);
  const std::uint32_t n = bits(instruction, 7, 7);
  const std::uint32_t m = bits(instruction, 5, 5);
  if (is_double) return {double_reg(vd, d), double_reg(vn, n), double_reg(vm, m)};
  return {single_reg(vd, d), single_reg(vn, n), single_reg(vm, m)};
}

// The short vector of FPSCR: LEN + 1 elements, stride 2 when STRIDE is 3.
struct Vector {
  std::uint32_t length;
  std::uint32_t stride;
  std::uint32_t bank_mask;  // bank size - 1

  // Element i of a register: it wraps within its own bank.
  [[nodiscard]] std::uint32_t element(std::uint32_t r, std::uint32_t i) const {
    // The bits above the mask pick the bank and stay fixed. A single vector from s14 with stride 1
    // visits s14, s15, s8, s9; a double one from d6 with stride 2 goes to d4, since (6 + 2) & 3 is
    // 0.
    return (r & ~bank_mask) | ((r + i * stride) & bank_mask);
  }
};

// The destination alone decides the length: LEN = 3 gives four elements, but a destination in bank
// 0 gives one whatever LEN holds.
Vector vector_of(const Cpu& cpu, const Reg& destination, bool is_double) {
  const std::uint32_t length = destination.in_bank0 ? 1 : bits(cpu.fpscr, 18, 16) + 1;
  const std::uint32_t stride = bits(cpu.fpscr, 21, 20) == 3 ? 2 : 1;
  return {length, stride, is_double ? 3u : 7u};
}

// Register access of one precision.
struct Single : SingleOps {
  static Bits read(const Cpu& cpu, std::uint32_t r) { return cpu.s[r]; }
  static void write(Cpu& cpu, std::uint32_t r, Bits value) { cpu.s[r] = value; }
};

struct Double : DoubleOps {
  static Bits read(const Cpu& cpu, std::uint32_t r) { return read_double_register(cpu, r); }
  static void write(Cpu& cpu, std::uint32_t r, Bits value) { write_double_register(cpu, r, value); }
};

// P supplies the bit type, register access and arithmetic of one precision, so both share this
// loop. Elements run in order and each is written before the next is read, so overlapping vectors
// see earlier results.
template <class P>
StepOutcome arithmetic(Cpu& cpu, std::uint32_t instruction, VfpOp op) {
  constexpr bool is_double = std::is_same_v<P, Double>;
  const Operands regs = operands(instruction, is_double);
  const Vector vector = vector_of(cpu, regs.d, is_double);
  const FpMode mode = FpMode::of(cpu.fpscr);
  for (std::uint32_t i = 0; i < vector.length; ++i) {
    const std::uint32_t d = vector.element(regs.d.number, i);
    const std::uint32_t n = vector.element(regs.n.number, i);
    // Only m has this scalar case; n steps even from bank 0. With one element the index is 0 and
    // each register is simply itself.
    const std::uint32_t m = regs.m.in_bank0 ? regs.m.number : vector.element(regs.m.number, i);
    // The old destination is read before the write because the accumulating forms take it as an
    // operand.
    const typename P::Bits vd = P::read(cpu, d);
    const typename P::Bits vn = P::read(cpu, n);
    const typename P::Bits vm = P::read(cpu, m);
    const typename P::Bits result = P::arith(op, vd, vn, vm, mode);
    // Only a NaN that arises here is traced, not one passed on. The old destination is tested for
    // every op, so a NaN left in it keeps the trace quiet even for an add.
    if (P::is_nan(result) && !P::is_nan(vn) && !P::is_nan(vm) && !P::is_nan(vd)) [[unlikely]] {
      vfp_trace_nan(cpu, instruction, op, P::value(vn), P::value(vm), P::value(vd));
    }
    P::write(cpu, d, result);
  }
  return CONTINUE;
}

StepOutcome arithmetic(Cpu& cpu, std::uint32_t instruction, VfpOp op, bool is_double) {
  return is_double ? arithmetic<Double>(cpu, instruction, op)
                   : arithmetic<Single>(cpu, instruction, op);
}

enum class Unary { Copy, Absolute, Negate, SquareRoot };

// x in plain display as a single or a double.
template <class F>
void trace_sqrt_nan(const Cpu& cpu, F x) {
  nan_log().trace("NaN from VSQRT of {} at 0x{:08x}, lr 0x{:08x}", x, cpu.instruction_address(),
                  cpu.r[14]);
}

// VMOV, VABS and VNEG work on the bit pattern alone; VSQRT rounds by FPSCR.
template <class P>
StepOutcome unary(Cpu& cpu, std::uint32_t instruction, Unary kind) {
  constexpr bool is_double = std::is_same_v<P, Double>;
  const Operands regs = operands(instruction, is_double);
  const Vector vector = vector_of(cpu, regs.d, is_double);
  const FpMode mode = FpMode::of(cpu.fpscr);
  for (std::uint32_t i = 0; i < vector.length; ++i) {
    const std::uint32_t d = vector.element(regs.d.number, i);
    const std::uint32_t m = regs.m.in_bank0 ? regs.m.number : vector.element(regs.m.number, i);
    const typename P::Bits x = P::read(cpu, m);
    // Copy leaves this as it is, so NaNs and denormals move unchanged even when FZ is set.
    typename P::Bits result = x;
    switch (kind) {
      case Unary::Copy:
        break;
      case Unary::Absolute:
        result = x & ~P::SIGN;
        break;
      case Unary::Negate:
        result = x ^ P::SIGN;
        break;
      case Unary::SquareRoot:
        result = P::sqrt(x, mode);
        // The level is tested before the call so that the operand is neither flushed nor converted
        // when tracing is off.
        if (P::is_nan(result) && !P::is_nan(x) && nan_log().enabled(log::Level::Trace)) {
          trace_sqrt_nan(cpu, P::value(mode.fz ? P::flush(x) : x));
        }
        break;
    }
    P::write(cpu, d, result);
  }
  return CONTINUE;
}

StepOutcome unary(Cpu& cpu, std::uint32_t instruction, Unary kind, bool is_double) {
  return is_double ? unary<Double>(cpu, instruction, kind) : unary<Single>(cpu, instruction, kind);
}

// Replaces bits 31..28 and keeps the rest, including the rounding mode, FZ, LEN and STRIDE. An
// nzcv of 0b0110 becomes 0x60000000.
void set_compare_flags(Cpu& cpu, std::uint32_t nzcv) {
  cpu.fpscr = (cpu.fpscr & 0x0FFFFFFFu) | nzcv << 28;
}

// The extension group (opc 111, bit 6 set), by opc2 and bit 7. Only the first two rows are
// vector operations.
StepOutcome extension(Cpu& cpu, std::uint32_t instruction, bool is_double) {
  const std::uint32_t opc2 = bits(instruction, 19, 16);
  const bool b7 = bit(instruction, 7);
  const Operands regs = operands(instruction, is_double);
  const FpMode mode = FpMode::of(cpu.fpscr);
  // Integers always sit in a single register.
  const std::uint32_t sd = bits(instruction, 15, 12) << 1 | bit(instruction, 22);
  // The double view in regs drops bits 22 and 5, so the single side of a conversion is decoded
  // separately: field 5 with its low bit set is s11, though regs would say d5.
  const std::uint32_t sm = bits(instruction, 3, 0) << 1 | bit(instruction, 5);
  switch (opc2) {
    case 0b0000:
      return unary(cpu, instruction, b7 ? Unary::Absolute : Unary::Copy, is_double);
    case 0b0001:
      return unary(cpu, instruction, b7 ? Unary::SquareRoot : Unary::Negate, is_double);
    case 0b0100:  // VCMP, VCMPE: no exception is raised, so E makes no difference
      vfp_compare(cpu, is_double, regs.d.number, regs.m.number);
      return CONTINUE;
    case 0b0101:
      // Compares with positive zero, given as an all-zero bit pattern; the m field is ignored.
      set_compare_flags(cpu, is_double
                                 ? double_compare(read_double_register(cpu, regs.d.number), 0, mode)
                                 : single_compare(cpu.s[regs.d.number], 0, mode));
      return CONTINUE;
    case 0b0111:
      if (!b7) break;
      // is_double describes the source here, so the result has the other width. The double
      // destination comes straight from the field: for field 3 regs.d.number would be 6 or 7
      // instead of 3.
      if (is_double) {
        cpu.s[sd] = double_to_single(read_double_register(cpu, regs.m.number), mode);
      } else {
        write_double_register(cpu, bits(instruction, 15, 12), single_to_double(cpu.s[sm], mode));
      }
      return CONTINUE;
    case 0b1000:
      // is_double describes the result here, and the source is always an integer in sm. A double
      // holds every 32-bit integer exactly and needs no mode; a single has 24 significant bits, so
      // 16777217 must be rounded.
      if (is_double) {
        write_double_register(cpu, regs.d.number, integer_to_double(cpu.s[sm], b7));
      } else {
        cpu.s[sd] = integer_to_single(cpu.s[sm], b7, mode);
      }
      return CONTINUE;
    // The low bit of opc2 selects a signed result. In the ARM encoding a set bit 7 means rounding
    // toward zero, a clear one the FPSCR mode.
    case 0b1100:
    case 0b1101: {
      const bool is_signed = opc2 == 0b1101;
      cpu.s[sd] = is_double ? double_to_integer(read_double_register(cpu, regs.m.number), is_signed,
                                                b7, mode)
                            : single_to_integer(cpu.s[sm], is_signed, b7, mode);
      return CONTINUE;
    }
    default:
      break;
  }
  return undefined(cpu, instruction);
}

}  // namespace

// Decodes the operation and hands it to the vector loops or to the extension group. Encodings not
// handled reach undefined() before any register is written.
StepOutcome execute_vfp(Cpu& cpu, std::uint32_t instruction) {
  // Accepts coprocessors 10 and 11, which differ only in bit 8, the precision.
  if (bits(instruction, 11, 9) != 0b101) return undefined(cpu, instruction);
  const bool is_double = bit(instruction, 8);
  const bool b6 = bit(instruction, 6);
  // Bit 22 is skipped because it belongs to the destination register. 0xEE300A00 and 0xEE700A00
  // both give 0b011, a single add, with destinations s0 and s1.
  const std::uint32_t opc =
      bits(instruction, 23, 23) << 2 | bits(instruction, 21, 21) << 1 | bits(instruction, 20, 20);
  switch (opc) {
    case 0b000:
      return arithmetic(cpu, instruction, b6 ? VfpOp::MultiplySubtract : VfpOp::MultiplyAccumulate,
                        is_double);
    case 0b001:
      // Bit 6 works the other way round from opc 0b000: clear picks the subtracting form.
      return arithmetic(cpu, instruction,
                        b6 ? VfpOp::NegateMultiplyAccumulate : VfpOp::NegateMultiplySubtract,
                        is_double);
    case 0b010:
      return arithmetic(cpu, instruction, b6 ? VfpOp::NegateMultiply : VfpOp::Multiply, is_double);
    case 0b011:
      return arithmetic(cpu, instruction, b6 ? VfpOp::Subtract : VfpOp::Add, is_double);
    case 0b100:
      if (b6) break;
      return arithmetic(cpu, instruction, VfpOp::Divide, is_double);
    case 0b111:
      if (!b6) break;  // the immediate move of later VFP versions
      return extension(cpu, instruction, is_double);
    default:
      break;  // fused multiply-add is not supported
  }
  return undefined(cpu, instruction);
}

// Always compares one pair, whatever LEN says. The flags land in FPSCR; the core flags change only
// when a VMRS with rt = 15 copies them.
void vfp_compare(Cpu& cpu, bool is_double, std::uint32_t d, std::uint32_t m) {
  const FpMode mode = FpMode::of(cpu.fpscr);
  set_compare_flags(cpu, is_double ? double_compare(read_double_register(cpu, d),
                                                    read_double_register(cpu, m), mode)
                                   : single_compare(cpu.s[d], cpu.s[m], mode));
}

void vfp_trace_nan(const Cpu& cpu, std::uint32_t instruction, VfpOp op, double n, double m,
                   double d) {
  log::Logger& log = nan_log();
  // Leaves before any formatting, since callers do not check the level first.
  if (!log.enabled(log::Level::Trace)) return;
  // Values arrive as doubles so that both precisions share this trace; the order is n, m, then the
  // old destination.
  const std::array<double, 3> operands{n, m, d};
  log.trace("NaN from {} at 0x{:08x} (0x{:08x}): operands {}, fpscr 0x{:08x}, lr 0x{:08x}",
            vfp_op_name(op), cpu.instruction_address(), instruction, base::debug(operands),
            cpu.fpscr, cpu.r[14]);
}

}  // namespace velmor::cpu
