/*
 * Turns ARM media instructions into x64 code. translate_arm_media picks a group from bits 24-20
 * and 7-5, and the group's translator loads the guest registers into host registers, computes
 * there and stores the result in the Context. A translator that declines a word does so before it
 * emits anything, because the interpreter fallback is then emitted in the same place. The code
 * works in rsi, rdi, r8, r10 and r11 as well and writes results past the holders of r0 to r5, so
 * none of those may count as held across it.
 */
#include "velmor-aot/src/compiler_x64/media.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/data_processing.hpp"
#include "velmor-aot/src/compiler_x64/saturation.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// Register fields of the packing, saturation and extension groups.
struct MediaFields {
  // Bits 19-16. For the extensions 15 means that there is no addend, not a read of r15.
  std::uint32_t rn;
  std::uint32_t rd;
  std::uint32_t rm;
  std::uint32_t pc;  // what r15 reads as
};

// The instruction's working registers.
void emit_load(TranslatorState& state, Reg dst, std::uint32_t reg, const MediaFields& f) {
  emit_load_guest_register(state, dst, reg, f.pc);
}

// Writes only the Context and leaves the held-register mask alone. rd is never 15 here:
// translate_arm_media checks that before it calls the groups that use this.
void emit_store_result(TranslatorState& state, std::uint32_t rd, Reg value) {
  emit_store32(state.code, RBX, guest_register(rd), value);
}

// An ASR amount where an encoded 0 means 32, which gives the same bits as 31.
std::uint8_t arithmetic_amount(std::uint32_t word) {
  // The host takes a 32-bit shift count modulo 32, so a count of 32 would leave the value
  // unshifted, while 31 fills every bit with the sign.
  const std::uint32_t amount = (word >> 7) & 31;
  return static_cast<std::uint8_t>(amount == 0 ? 31 : amount);
}

void translate_parallel(TranslatorState& state, std::uint32_t word, const MediaFields& f) {
  CodeBuffer& code = state.code;
  emit_load(state, R10, f.rn, f);
  emit_load(state, R11, f.rm, f);
  // The stub gets its operands in r10d and r11d and the operation in eax, as bits 22-20 times 8
  // plus bits 7-5: 101 and 100 give 5 * 8 + 4 = 44. The result is taken from eax.
  emit_mov_ri32(code, RAX, ((word >> 20) & 7) * 8 + ((word >> 5) & 7));
  emit_stub_call(state, Stub::ParallelAddSub);
  emit_store_result(state, f.rd, RAX);
}

void translate_pack(TranslatorState& state, std::uint32_t word, const MediaFields& f) {
  CodeBuffer& code = state.code;
  emit_load(state, RAX, f.rn, f);
  emit_load(state, RCX, f.rm, f);
  if ((word & (1u << 6)) == 0) {
    // PKHBT: the bottom of Rn, the top of Rm shifted left.
    emit_movzx_r16(code, RAX, RAX);
    // The shift comes before the mask, since bits of Rm's low half may move into the top: Rm =
    // 0x00001234 shifted by 16 gives 0x12340000, and with Rn = 0xAAAABBBB the result is
    // 0x1234BBBB.
    emit_shift_ri32(code, SHIFT_SHL, RCX, static_cast<std::uint8_t>((word >> 7) & 31));
    emit_alu_ri32(code, ALU_AND, RCX, 0xFFFF0000);
  } else {
    // PKHTB: the top of Rn, the bottom of Rm shifted right.
    emit_shift_ri32(code, SHIFT_SAR, RCX, arithmetic_amount(word));
    // Clears the sign copies that the arithmetic shift leaves in the top half, which would
    // otherwise overwrite Rn's half in the OR.
    emit_movzx_r16(code, RCX, RCX);
    emit_alu_ri32(code, ALU_AND, RAX, 0xFFFF0000);
  }
  emit_alu_rr32(code, ALU_OR, RAX, RCX);
  emit_store_result(state, f.rd, RAX);
}

// SSAT and USAT: Rm shifted, then saturated to bits 20-16 (+ 1 for SSAT).
void translate_saturate(TranslatorState& state, std::uint32_t word, const MediaFields& f) {
  CodeBuffer& code = state.code;
  const bool is_unsigned = (word & (1u << 22)) != 0;
  // SSAT encodes its width less one: a field of 7 means 8 bits, -128 to 127. USAT encodes the
  // width itself, so 8 means 0 to 255.
  const std::uint32_t field = (word >> 16) & 31;
  emit_load(state, RAX, f.rm, f);
  if ((word & (1u << 6)) == 0) {
    emit_shift_ri32(code, SHIFT_SHL, RAX, static_cast<std::uint8_t>((word >> 7) & 31));
  } else {
    emit_shift_ri32(code, SHIFT_SAR, RAX, arithmetic_amount(word));
  }
  // emit_saturate is given the value in r8, widened with its sign to 64 bits.
  emit_movsxd(code, R8, RAX);
  emit_saturate(state, RAX, R8, is_unsigned ? field : field + 1, is_unsigned);
  emit_store_result(state, f.rd, RAX);
}

// SSAT16 and USAT16: the halves apart, the low lane parked in the frame's scratch word.
void translate_saturate_halves(TranslatorState& state, std::uint32_t word, const MediaFields& f) {
  CodeBuffer& code = state.code;
  const bool is_unsigned = (word & (1u << 22)) != 0;
  const std::uint32_t field = (word >> 16) & 15;
  const std::uint32_t width = is_unsigned ? field : field + 1;
  emit_load(state, RAX, f.rm, f);
  emit_movsx_r16(code, R8, RAX);
  emit_movsxd(code, R8, R8);
  emit_saturate(state, RAX, R8, width, is_unsigned);
  // A negative low lane has its sign in the top half as well. Cut to 16 bits, -1 becomes
  // 0x0000FFFF and leaves the upper lane free for the OR.
  emit_movzx_r16(code, RAX, RAX);
  emit_store32(code, RBX, MXCSR_SCRATCH, RAX);
  // Rm is read afresh for the upper lane. That still gives the old value when Rd is Rm, because Rd
  // is not written until both lanes are done.
  emit_load(state, RAX, f.rm, f);
  emit_shift_ri32(code, SHIFT_SAR, RAX, 16);
  emit_movsxd(code, R8, RAX);
  emit_saturate(state, RAX, R8, width, is_unsigned);
  // The shift also pushes out the sign copies of a negative upper lane, so no mask is needed
  // before the OR.
  emit_shift_ri32(code, SHIFT_SHL, RAX, 16);
  emit_load32(code, RCX, RBX, MXCSR_SCRATCH);
  emit_alu_rr32(code, ALU_OR, RAX, RCX);
  emit_store_result(state, f.rd, RAX);
}

// The two plural forms widen bytes 0 and 2 into separate halfword lanes; the others widen one byte
// or halfword to the whole word.
enum class Extend {
  SignedByte,
  SignedHalf,
  UnsignedByte,
  UnsignedHalf,
  SignedBytes,
  UnsignedBytes
};

void translate_extend(TranslatorState& state, std::uint32_t word, const MediaFields& f,
                      Extend extend) {
  CodeBuffer& code = state.code;
  emit_load(state, RAX, f.rm, f);
  // Bits 11-10 rotate by 0, 8, 16 or 24, so the wanted byte is at the bottom before it is widened:
  // a field of 3 brings byte 3 down to bits 7-0.
  emit_shift_ri32(code, SHIFT_ROR, RAX, static_cast<std::uint8_t>(((word >> 10) & 3) * 8));
  switch (extend) {
    case Extend::SignedByte:
      emit_movsx_r8(code, RAX, RAX);
      break;
    case Extend::SignedHalf:
      emit_movsx_r16(code, RAX, RAX);
      break;
    case Extend::UnsignedByte:
      emit_movzx_r8(code, RAX, RAX);
      break;
    case Extend::UnsignedHalf:
      emit_movzx_r16(code, RAX, RAX);
      break;
    case Extend::SignedBytes:
      // ecx takes byte 0 and eax byte 2, each sign-extended to 16 bits: 0x00800001 gives 0x0001
      // and 0xFF80, joined as 0xFF800001.
      emit_movsx_r8(code, RCX, RAX);
      emit_movzx_r16(code, RCX, RCX);
      emit_shift_ri32(code, SHIFT_SHR, RAX, 16);
      emit_movsx_r8(code, RAX, RAX);
      emit_shift_ri32(code, SHIFT_SHL, RAX, 16);
      emit_alu_rr32(code, ALU_OR, RAX, RCX);
      break;
    case Extend::UnsignedBytes:
      emit_alu_ri32(code, ALU_AND, RAX, 0x00FF00FF);
      break;
  }
  // Rn = r15: nothing is added.
  if (f.rn != 15) {
    emit_load(state, RCX, f.rn, f);
    if (extend == Extend::SignedBytes || extend == Extend::UnsignedBytes) {
      // The halves are added apart.
      emit_mov_rr32(code, RDX, RCX);
      emit_alu_rr32(code, ALU_ADD, RDX, RAX);
      // Drops the carry out of the low lane, which must not reach the upper one: 0x0001FFFF plus
      // 0x00010001 gives 0x00020000, where a plain addition would give 0x00030000.
      emit_movzx_r16(code, RDX, RDX);
      emit_shift_ri32(code, SHIFT_SHR, RCX, 16);
      emit_shift_ri32(code, SHIFT_SHR, RAX, 16);
      emit_alu_rr32(code, ALU_ADD, RAX, RCX);
      emit_shift_ri32(code, SHIFT_SHL, RAX, 16);
      emit_alu_rr32(code, ALU_OR, RAX, RDX);
    } else {
      emit_alu_rr32(code, ALU_ADD, RAX, RCX);
    }
  }
  emit_store_result(state, f.rd, RAX);
}

void translate_select(TranslatorState& state, const MediaFields& f) {
  CodeBuffer& code = state.code;
  // GE bit k moves to bit 8k; times 255 each becomes a byte mask.
  emit_movzx_m8(code, RAX, RBX, GE_BITS);
  emit_alu_ri32(code, ALU_AND, RAX, 0xF);
  // 0x204081 has bits 0, 7, 14 and 21 set, so the product holds a copy of GE bit k at k + 7k = 8k,
  // and no two copies overlap. GE = 0101 gives 0xA14285, which the mask reduces to 0x00010001.
  emit_mov_ri32(code, RCX, 0x204081);
  emit_imul_rr32(code, RAX, RCX);
  emit_alu_ri32(code, ALU_AND, RAX, 0x01010101);
  emit_mov_rr32(code, RCX, RAX);
  emit_shift_ri32(code, SHIFT_SHL, RCX, 8);
  // x * 256 - x is x * 255: 0x00010001 becomes 0x00FF00FF. For the top byte the shifted bit falls
  // off the end, and the subtraction wraps to the right mask, 0xFF000000.
  emit_alu_rr32(code, ALU_SUB, RCX, RAX);
  emit_load(state, RAX, f.rn, f);
  emit_load(state, RDX, f.rm, f);
  // Rm ^ ((Rn ^ Rm) & mask) takes Rn's byte where the mask is set and Rm's where it is clear,
  // without needing the inverted mask.
  emit_alu_rr32(code, ALU_XOR, RAX, RDX);
  emit_alu_rr32(code, ALU_AND, RAX, RCX);
  emit_alu_rr32(code, ALU_XOR, RAX, RDX);
  emit_store_result(state, f.rd, RAX);
}

enum class Reverse { Bytes, Halves, SignedHalf, Bits };

void translate_reverse(TranslatorState& state, const MediaFields& f, Reverse reverse) {
  CodeBuffer& code = state.code;
  emit_load(state, RAX, f.rm, f);
  // Every form starts from the full byte swap. 0x11223344 becomes 0x44332211; rotating by 16 then
  // gives 0x22114433 for Halves. For SignedHalf the swapped low half is already on top, so the
  // arithmetic shift brings it down with its sign: 0x00000080 ends as 0xFFFF8000.
  emit_bswap_r32(code, RAX);
  if (reverse == Reverse::Halves) emit_shift_ri32(code, SHIFT_ROR, RAX, 16);
  if (reverse == Reverse::SignedHalf) emit_shift_ri32(code, SHIFT_SAR, RAX, 16);
  if (reverse == Reverse::Bits) {
    static constexpr struct {
      std::uint32_t mask;
      std::uint8_t shift;
    } STEPS[] = {{0x0F0F0F0F, 4}, {0x33333333, 2}, {0x55555555, 1}};
    // With the bytes already reversed, swapping nibbles, then bit pairs, then single bits
    // completes the reversal: 1 goes through 0x01000000, 0x10000000 and 0x40000000 to 0x80000000.
    for (const auto& step : STEPS) {
      emit_mov_rr32(code, RCX, RAX);
      emit_alu_ri32(code, ALU_AND, RAX, step.mask);
      emit_shift_ri32(code, SHIFT_SHL, RAX, step.shift);
      emit_alu_ri32(code, ALU_AND, RCX, ~step.mask);
      emit_shift_ri32(code, SHIFT_SHR, RCX, step.shift);
      emit_alu_rr32(code, ALU_OR, RAX, RCX);
    }
  }
  emit_store_result(state, f.rd, RAX);
}

// The packing, saturation, extension and reversal group (op1 = 01xxx).
bool translate_pack_extend(TranslatorState& state, std::uint32_t word, const MediaFields& f) {
  const std::uint32_t op1 = (word >> 20) & 31;
  const std::uint32_t op2 = (word >> 5) & 7;
  if (op1 == 0b01000) {
    // Only bit 5 of the word tells the packs apart here: bit 6 chooses the form, and bit 7 is the
    // lowest bit of the shift amount. The saturation test below works the same way.
    if ((op2 & 1) == 0) {
      translate_pack(state, word, f);
    } else if (op2 == 0b011) {
      translate_extend(state, word, f, Extend::SignedBytes);
    } else if (op2 == 0b101) {
      translate_select(state, f);
    } else {
      return false;
    }
    return true;
  }
  if ((op2 & 1) == 0) {
    translate_saturate(state, word, f);
    return true;
  }
  // Both fields are joined into one key, op2 above the five bits of op1, so each case names one
  // exact pair and the rest are declined.
  switch (op2 << 5 | op1) {
    case 0b001 << 5 | 0b01010:
    case 0b001 << 5 | 0b01110:
      translate_saturate_halves(state, word, f);
      return true;
    case 0b011 << 5 | 0b01010:
      translate_extend(state, word, f, Extend::SignedByte);
      return true;
    case 0b011 << 5 | 0b01011:
      translate_extend(state, word, f, Extend::SignedHalf);
      return true;
    case 0b011 << 5 | 0b01100:
      translate_extend(state, word, f, Extend::UnsignedBytes);
      return true;
    case 0b011 << 5 | 0b01110:
      translate_extend(state, word, f, Extend::UnsignedByte);
      return true;
    case 0b011 << 5 | 0b01111:
      translate_extend(state, word, f, Extend::UnsignedHalf);
      return true;
    case 0b001 << 5 | 0b01011:
      translate_reverse(state, f, Reverse::Bytes);
      return true;
    case 0b101 << 5 | 0b01011:
      translate_reverse(state, f, Reverse::Halves);
      return true;
    case 0b101 << 5 | 0b01111:
      translate_reverse(state, f, Reverse::SignedHalf);
      return true;
    case 0b001 << 5 | 0b01111:
      translate_reverse(state, f, Reverse::Bits);
      return true;
    default:
      return false;
  }
}

// Fields of the multiplies and USAD8: Rd = bits 19-16, Ra = bits 15-12, Rm = bits 11-8, Rn =
// bits 3-0.
struct MediaMultiplyFields {
  std::uint32_t rd;
  // For the long form (op1 = 10100) this register is the low word of both the addend and the
  // result. In the other forms 15 means that there is no accumulator.
  std::uint32_t ra;
  std::uint32_t rm;
  std::uint32_t rn;
  std::uint32_t pc;
};

// r8 = the sum or difference of the two signed 16 x 16 products of Rn and Rm (Rm's halves
// swapped with X).
void emit_dual_product(TranslatorState& state, std::uint32_t word, const MediaMultiplyFields& f) {
  // Overwrites eax, ecx, edx and esi besides r8, so the callers load the accumulator afterwards.
  CodeBuffer& code = state.code;
  emit_load_guest_register(state, RAX, f.rn, f.pc);
  emit_load_guest_register(state, RCX, f.rm, f.pc);
  if ((word & (1u << 5)) != 0) emit_shift_ri32(code, SHIFT_ROR, RCX, 16);
  emit_movsx_r16(code, RDX, RAX);
  emit_movsx_r16(code, RSI, RCX);
  emit_imul_rr32(code, RDX, RSI);
  // One product fits in 32 signed bits, but two of -32768 * -32768 add up to 0x80000000, which
  // does not. Both are therefore widened before they are combined.
  emit_movsxd(code, R8, RDX);
  emit_shift_ri32(code, SHIFT_SAR, RAX, 16);
  emit_shift_ri32(code, SHIFT_SAR, RCX, 16);
  emit_imul_rr32(code, RAX, RCX);
  emit_movsxd(code, RDX, RAX);
  // The difference is the product of the low halves minus that of the high halves.
  emit_alu_rr64(code, (word & (1u << 6)) != 0 ? ALU_SUB : ALU_ADD, R8, RDX);
}

void translate_most_significant(TranslatorState& state, std::uint32_t word,
                                const MediaMultiplyFields& f) {
  CodeBuffer& code = state.code;
  emit_load_guest_register(state, RAX, f.rn, f.pc);
  emit_movsxd(code, RAX, RAX);
  emit_load_guest_register(state, RCX, f.rm, f.pc);
  emit_movsxd(code, RCX, RCX);
  emit_imul_rr64(code, RAX, RCX);
  const bool subtract = (word & (1u << 6)) != 0;
  if (subtract) {
    // Ra = r15 subtracts from 0.
    if (f.ra == 15) {
      emit_mov_ri32(code, RCX, 0);
    } else {
      emit_load_guest_register(state, RCX, f.ra, f.pc);
      // Ra forms the high word above 32 zero bits. The subtraction has to be 64 bits wide because
      // the product's low word can borrow: Ra = 5 and a product of 1 give 0x4FFFFFFFF, so the
      // result is 4, or 5 once rounding is added.
      emit_shift_ri64(code, SHIFT_SHL, RCX, 32);
    }
    emit_alu_rr64(code, ALU_SUB, RCX, RAX);
    emit_mov_rr64(code, RAX, RCX);
  } else if (f.ra != 15) {
    emit_load_guest_register(state, RCX, f.ra, f.pc);
    emit_shift_ri64(code, SHIFT_SHL, RCX, 32);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  }
  if ((word & (1u << 5)) != 0) {
    // Loading ecx clears the top of rcx, so this adds +0x80000000; as an immediate of a 64-bit add
    // it would be sign-extended.
    emit_mov_ri32(code, RCX, 0x80000000);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  }
  emit_shift_ri64(code, SHIFT_SHR, RAX, 32);
  emit_store32(code, RBX, guest_register(f.rd), RAX);
}

void translate_sum_of_differences(TranslatorState& state, const MediaMultiplyFields& f) {
  CodeBuffer& code = state.code;
  emit_load_guest_register(state, RCX, f.rn, f.pc);
  emit_load_guest_register(state, RDX, f.rm, f.pc);
  emit_mov_ri32(code, RAX, 0);
  // Adds up |Rn byte - Rm byte| over the four lanes. The sum is at most 4 * 255 = 1020, so it
  // cannot overflow before Ra is added.
  for (std::uint8_t k = 0; k < 4; ++k) {
    const auto shift = static_cast<std::uint8_t>(8 * k);
    emit_mov_rr32(code, RSI, RCX);
    emit_shift_ri32(code, SHIFT_SHR, RSI, shift);
    emit_alu_ri32(code, ALU_AND, RSI, 0xFF);
    emit_mov_rr32(code, RDI, RDX);
    emit_shift_ri32(code, SHIFT_SHR, RDI, shift);
    emit_alu_ri32(code, ALU_AND, RDI, 0xFF);
    emit_alu_rr32(code, ALU_SUB, RSI, RDI);
    emit_mov_rr32(code, RDI, RSI);
    emit_neg_r32(code, RSI);
    // The sign flag comes from the negation just before it, so nothing that changes flags may go
    // between them. A difference of 7 negates to -7 and edi puts 7 back; -7 negates to 7, which
    // stays.
    emit_cmovcc(code, CC_S, RSI, RDI);
    emit_alu_rr32(code, ALU_ADD, RAX, RSI);
  }
  if (f.ra != 15) {
    emit_load_guest_register(state, RCX, f.ra, f.pc);
    emit_alu_rr32(code, ALU_ADD, RAX, RCX);
  }
  emit_store32(code, RBX, guest_register(f.rd), RAX);
}

// The multiply group (op1 = 10xxx) and USAD8; false for what stays with the interpreter.
bool translate_media_multiply(TranslatorState& state, std::uint32_t word, std::uint32_t pc) {
  CodeBuffer& code = state.code;
  const MediaMultiplyFields f{(word >> 16) & 0xF, (word >> 12) & 0xF, (word >> 8) & 0xF, word & 0xF,
                              pc};
  const std::uint32_t op1 = (word >> 20) & 31;
  if (f.rd == 15) return false;
  switch (op1) {
    case 0b10000:
      emit_dual_product(state, word, f);
      // The accumulator is added in 64 bits, so the sum that emit_accumulate_check gets in r8 is
      // exact.
      if (f.ra != 15) {
        emit_load_guest_register(state, RAX, f.ra, f.pc);
        emit_movsxd(code, RAX, RAX);
        emit_alu_rr64(code, ALU_ADD, R8, RAX);
      }
      emit_accumulate_check(state, RAX, R8);
      emit_store32(code, RBX, guest_register(f.rd), RAX);
      return true;
    case 0b10100:
      if (f.ra == 15) return false;
      emit_dual_product(state, word, f);
      emit_load_guest_register(state, RAX, f.ra, f.pc);
      emit_load_guest_register(state, RDX, f.rd, f.pc);
      // Builds RdHi:RdLo in rax. The OR relies on the load of RdLo leaving the top half of rax
      // clear. The addition wraps at 64 bits, and a carry out of the low word reaches the high
      // one.
      emit_shift_ri64(code, SHIFT_SHL, RDX, 32);
      emit_alu_rr64(code, ALU_OR, RAX, RDX);
      emit_alu_rr64(code, ALU_ADD, RAX, R8);
      // RdLo first: one register for both ends with the high word.
      emit_store32(code, RBX, guest_register(f.ra), RAX);
      emit_shift_ri64(code, SHIFT_SHR, RAX, 32);
      emit_store32(code, RBX, guest_register(f.rd), RAX);
      return true;
    case 0b10101:
      translate_most_significant(state, word, f);
      return true;
    case 0b11000:
      if (((word >> 5) & 7) != 0) return false;
      translate_sum_of_differences(state, f);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool translate_arm_media(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  const std::uint32_t op1 = (word >> 20) & 31;
  const std::uint32_t op2 = (word >> 5) & 7;
  // r15 reads as the instruction's address plus 8 in ARM state.
  const MediaFields f{(word >> 16) & 0xF, (word >> 12) & 0xF, word & 0xF, address + 8};
  bool translated = false;
  if ((op1 >> 3) == 0) {
    const std::uint32_t kind = op1 & 7;
    // The excluded kinds and op2 values are not passed to the stub; they go to the interpreter, as
    // does a destination of r15.
    if (kind != 0b000 && kind != 0b100 && op2 != 0b101 && op2 != 0b110 && f.rd != 15) {
      translate_parallel(state, word, f);
      translated = true;
    }
  } else if ((op1 >> 3) == 1) {
    translated = f.rd != 15 && translate_pack_extend(state, word, f);
  } else {
    // f.rd is not tested here because bits 15-12 are Ra in this group, where 15 has a meaning of
    // its own. translate_media_multiply tests its own destination.
    translated = translate_media_multiply(state, word, address + 8);
  }
  if (!translated) emit_interpreter_fallback(state, address, word);
  // The result is true in either case, since a declined word has been given its fallback.
  return true;
}

}  // namespace velmor::aot::compiler_x64
