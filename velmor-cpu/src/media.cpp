// The ARMv6 media instructions: field decoding and register write-back. Like the multiplies they
// write their destination directly, so a destination of r15 does not count as a branch.
#include "velmor-cpu/src/media.hpp"

#include <bit>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/media_ops.hpp"

namespace velmor::cpu {

namespace {

void set_q_if(Cpu& cpu, bool saturated) {
  if (saturated) cpu.cpsr.q = 1;  // sticky
}

// USAD8, USADA8: Rd = bits 19-16, Ra = bits 15-12, Rm = bits 11-8, Rn = bits 3-0.
StepOutcome sum_absolute_differences(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t ra = bits(instruction, 15, 12);
  std::uint32_t sum =
      media::sum_absolute_differences(cpu.r[instruction & 0xF], cpu.r[bits(instruction, 11, 8)]);
  // An Ra field of 15 selects USAD8, which adds no register. The sum is complete before Rd is
  // written, so Rd may be the same register as Ra, and it wraps at 32 bits without touching a
  // flag.
  if (ra != 15) sum += cpu.r[ra];
  cpu.r[bits(instruction, 19, 16)] = sum;
  return CONTINUE;
}

// Rm rotated right by 8 x bits 11-10, the operand of every extend.
std::uint32_t rotated_rm(const Cpu& cpu, std::uint32_t instruction) {
  // A field of 1 turns 0x11223344 into 0x44112233, so a byte extend then picks 0x33, the second
  // byte of Rm.
  return std::rotr(cpu.r[instruction & 0xF], static_cast<int>(bits(instruction, 11, 10) * 8));
}

// SSAT, USAT: Rm (bits 3-0) shifted by imm5, LSL or ASR (#0 meaning #32), saturated to sat.
StepOutcome saturate(Cpu& cpu, std::uint32_t instruction, std::uint32_t op1) {
  const std::uint32_t rm = cpu.r[instruction & 0xF];
  const std::uint32_t amount = bits(instruction, 11, 7);
  std::uint32_t operand = rm << amount;
  // Bit 6 chooses ASR over LSL. ASR #32 is done as a shift by 31, which gives the same word of
  // sign bits, whereas shifting a 32-bit value by 32 is undefined in C++.
  if (bit(instruction, 6)) {
    operand = static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >>
                                         (amount == 0 ? 31 : static_cast<int>(amount)));
  }
  const std::uint32_t sat = bits(instruction, 20, 16);
  // Bits shifted out on the left are already gone, so saturation judges the 32-bit result:
  // 0x40000001 shifted left by 2 counts as 4.
  const std::int64_t value = static_cast<std::int32_t>(operand);
  // The signed field stores the width less one: a sat of 7 means 8 bits, -128 to 127. The unsigned
  // field is the width itself, so 8 means 0 to 255.
  const media::Saturated s = (op1 & 4) != 0 ? media::unsigned_saturate(value, sat)
                                            : media::signed_saturate(value, sat + 1);
  cpu.r[bits(instruction, 15, 12)] = s.value;
  set_q_if(cpu, s.saturated);
  return CONTINUE;
}

}  // namespace

// Splits the space by op1 in rising order, so each test relies on the ones before it. The word
// 0xE7F000F0 has op1 31, passes them all and is undefined.
StepOutcome execute_media(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t op1 = bits(instruction, 24, 20);
  const std::uint32_t op2 = bits(instruction, 7, 5);
  if (op1 < 8) return parallel_add_sub(cpu, instruction, op1, op2);
  if (op1 < 16) return media_pack_extend(cpu, instruction, op1, op2);
  if (op1 < 24) return media_multiply(cpu, instruction, op1);
  if (op1 == 24 && op2 == 0) return sum_absolute_differences(cpu, instruction);
  return undefined(cpu, instruction);
}

StepOutcome parallel_add_sub(Cpu& cpu, std::uint32_t instruction, std::uint32_t op1,
                             std::uint32_t op2) {
  // The low two bits of op1 pick the kind of lane arithmetic and bit 2 the unsigned forms: op1 5
  // is kind 1, unsigned.
  const std::uint32_t kind = op1 & 3;
  // Rejected before the casts below and before any register changes; op2 values 0 to 4 and 7 go
  // on.
  if (kind == 0 || op2 == 5 || op2 == 6) return undefined(cpu, instruction);
  const media::ParallelResult result = media::parallel_add_sub(
      cpu.r[bits(instruction, 19, 16)], cpu.r[instruction & 0xF], (op1 & 4) != 0,
      static_cast<media::LaneKind>(kind), static_cast<media::LaneOp>(op2));
  cpu.r[bits(instruction, 15, 12)] = result.value;
  // The other kinds leave ge as it was, so a later SEL still sees the flags of the last plain
  // operation.
  if (kind == static_cast<std::uint32_t>(media::LaneKind::Plain)) cpu.cpsr.ge = result.ge;
  return CONTINUE;
}

StepOutcome media_pack_extend(Cpu& cpu, std::uint32_t instruction, std::uint32_t op1,
                              std::uint32_t op2) {
  const std::uint32_t rd = bits(instruction, 15, 12);
  const std::uint32_t rn_field = bits(instruction, 19, 16);
  const std::uint32_t rn = cpu.r[rn_field];
  const std::uint32_t rm = cpu.r[instruction & 0xF];
  // The extend forms add nothing when Rn = 15.
  const std::uint32_t addend = rn_field == 15 ? 0 : rn;

  if (op1 == 8) {
    // Only bit 0 of op2 is fixed here. Its upper two bits are instruction bits 7 and 6, which
    // belong to the shift: the low bit of the amount and the choice of pack form.
    if ((op2 & 1) == 0) {
      const std::uint32_t shift = bits(instruction, 11, 7);
      cpu.r[rd] = bit(instruction, 6) ? media::pack_top_bottom(rn, rm, shift)
                                      : media::pack_bottom_top(rn, rm, shift);
      return CONTINUE;
    }
    switch (op2) {
      case 3:  // SXTAB16, SXTB16
        cpu.r[rd] = media::add_halves(
            addend, media::extend_bytes_to_halves(rotated_rm(cpu, instruction), true));
        return CONTINUE;
      case 5:  // SEL
        // Uses rn and not addend, because a register field of 15 stands for zero just in the
        // extends.
        cpu.r[rd] = media::select_bytes(rn, rm, cpu.cpsr.ge);
        return CONTINUE;
      default:
        return undefined(cpu, instruction);
    }
  }

  // Comes before the switch, as an even op2 again carries shift bits and so could not serve as
  // part of a key.
  if ((op2 & 1) == 0) return saturate(cpu, instruction, op1);
  // The key holds op2 above four bits of op1, which is below 16 here: UXTAB, with op2 3 and op1
  // 14, is 3 * 16 + 14 = 62.
  switch (op2 << 4 | op1) {
    case 1 << 4 | 10:    // SSAT16
    case 1 << 4 | 14: {  // USAT16
      const std::uint32_t sat = bits(instruction, 19, 16);
      const bool is_unsigned = op1 == 14;
      // As in saturate, the signed width is stored less one: a field of 7 keeps 8 bits in each
      // half when signed and 7 when unsigned.
      const media::Saturated s =
          media::saturate_halves(rm, is_unsigned ? sat : sat + 1, is_unsigned);
      cpu.r[rd] = s.value;
      set_q_if(cpu, s.saturated);
      return CONTINUE;
    }
    case 1 << 4 | 11:
      cpu.r[rd] = media::reverse_bytes(rm);
      return CONTINUE;
    case 1 << 4 | 15:
      cpu.r[rd] = media::reverse_bits(rm);
      return CONTINUE;
    case 3 << 4 | 10:  // SXTAB, SXTB
      // Unsigned addition wraps, which gives the signed result: byte 0x80 extends to 0xFFFFFF80,
      // and with an addend of 1 makes 0xFFFFFF81.
      cpu.r[rd] = addend + media::sign_extend_byte(rotated_rm(cpu, instruction));
      return CONTINUE;
    case 3 << 4 | 11:  // SXTAH, SXTH
      cpu.r[rd] = addend + media::sign_extend_halfword(rotated_rm(cpu, instruction));
      return CONTINUE;
    case 3 << 4 | 12:  // UXTAB16, UXTB16
      cpu.r[rd] = media::add_halves(
          addend, media::extend_bytes_to_halves(rotated_rm(cpu, instruction), false));
      return CONTINUE;
    case 3 << 4 | 14:  // UXTAB, UXTB
      cpu.r[rd] = addend + (rotated_rm(cpu, instruction) & 0xFF);
      return CONTINUE;
    case 3 << 4 | 15:  // UXTAH, UXTH
      cpu.r[rd] = addend + (rotated_rm(cpu, instruction) & 0xFFFF);
      return CONTINUE;
    case 5 << 4 | 11:
      cpu.r[rd] = media::reverse_bytes_in_halves(rm);
      return CONTINUE;
    case 5 << 4 | 15:
      // Swaps the low two bytes and extends the sign: 0x00001280 gives 0xFFFF8012.
      cpu.r[rd] = media::reverse_signed_halfword(rm);
      return CONTINUE;
    default:
      return undefined(cpu, instruction);
  }
}

// Rd = bits 19-16 (RdHi), Ra = bits 15-12 (RdLo), Rm = bits 11-8, Rn = bits 3-0.
StepOutcome media_multiply(Cpu& cpu, std::uint32_t instruction, std::uint32_t op1) {
  // Here rd and ra are register numbers, while rm and rn are already register values.
  const std::uint32_t rd = bits(instruction, 19, 16);
  const std::uint32_t ra = bits(instruction, 15, 12);
  const std::uint32_t rm = cpu.r[bits(instruction, 11, 8)];
  const std::uint32_t rn = cpu.r[instruction & 0xF];
  const bool subtract = bit(instruction, 6);
  switch (op1) {
    case 16: {  // SMLAD, SMLSD; SMUAD, SMUSD when Ra = 15
      // Held in 64 bits because the products alone can pass an int32: with all four halves 0x8000
      // the sum is 2^31, so Rd gets 0x80000000 and the check below sets Q.
      std::int64_t sum = media::dual_product(rn, rm, bit(instruction, 5), subtract);
      if (ra != 15) sum += static_cast<std::int32_t>(cpu.r[ra]);
      cpu.r[rd] = static_cast<std::uint32_t>(sum);
      set_q_if(cpu, sum != static_cast<std::int32_t>(sum));
      return CONTINUE;
    }
    case 20: {  // SMLALD, SMLSLD: RdHi:RdLo += the dual product; RdHi written last
      const std::uint64_t accumulator = std::uint64_t{cpu.r[rd]} << 32 | cpu.r[ra];
      // Unsigned arithmetic makes the wrap at 64 bits well defined, and a negative product still
      // subtracts: 0x1_00000000 plus -1 leaves RdLo 0xFFFFFFFF and RdHi 0. Q is not touched.
      const std::uint64_t value = accumulator + static_cast<std::uint64_t>(media::dual_product(
                                                    rn, rm, bit(instruction, 5), subtract));
      cpu.r[ra] = static_cast<std::uint32_t>(value);
      cpu.r[rd] = static_cast<std::uint32_t>(value >> 32);
      return CONTINUE;
    }
    case 21:  // SMMLA, SMMLS; SMMUL when Ra = 15
      // Bit 5 asks for rounding here, while in the dual products above it exchanges the halves of
      // Rm.
      cpu.r[rd] = media::most_significant_multiply(ra == 15 ? 0 : cpu.r[ra], rn, rm, subtract,
                                                   bit(instruction, 5));
      return CONTINUE;
    default:
      return undefined(cpu, instruction);
  }
}

}  // namespace velmor::cpu
