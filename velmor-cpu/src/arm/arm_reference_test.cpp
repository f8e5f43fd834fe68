// The ARM executor's classes against the reference CPU.
#include <gtest/gtest.h>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::cpu::testing {
namespace {

std::uint32_t random_condition(Rng& rng) {
  // Mostly AL, so that most cases execute; the rest cover every real condition.
  return rng.chance(1, 2) ? 0xE : rng.below(15);
}

bool in_user_or_system(const DiffSetup& s) {
  return s.cpsr.mode == CpuMode::User || s.cpsr.mode == CpuMode::System;
}

bool is_test(std::uint32_t instruction) {
  const std::uint32_t op = bits(instruction, 24, 21);
  return op >= 8 && op <= 11;
}

void random_mode(Rng& rng, DiffSetup& s) {
  if (rng.chance(1, 4)) s.cpsr.mode = rng.exception_mode();
  if (rng.chance(1, 8)) s.cpsr.mode = CpuMode::User;
}

// Data processing: immediate, immediate-shift and register-shift operands.
void generate_data_processing(Rng& rng, DiffSetup& s) {
  random_mode(rng, s);
  const std::uint32_t opcode = rng.below(16);
  // The test opcodes without S are the miscellaneous space, not data processing.
  const std::uint32_t set_flags = (opcode >= 8 && opcode <= 11) ? 1 : rng.below(2);
  std::uint32_t i = random_condition(rng) << 28 | opcode << 21 | set_flags << 20 |
                    rng.below(16) << 16 | rng.below(16) << 12;
  switch (rng.below(3)) {
    case 0:
      i |= 1u << 25 | (rng.u32() & 0xFFF);
      break;
    case 1:
      i |= rng.u32() & 0xFEF;
      break;  // shift by imm, bit 4 clear
    default:
      i |= (rng.u32() & 0xF6F) | 0x10;
      break;  // shift by Rs, bit 7 clear
  }
  // Valid encodings have the should-be-zero fields clear: Rd of the tests, Rn of MOV and MVN.
  if (opcode >= 8 && opcode <= 11) i &= ~0x0000F000u;
  if (opcode == 13 || opcode == 15) i &= ~0x000F0000u;
  // Shift amounts around 32 are where the register forms differ.
  if (rng.chance(1, 4)) s.r[bits(i, 11, 8) == 15 ? 0 : bits(i, 11, 8)] = rng.below(70);
  s.instruction = i;
}

const Exclusion DATA_PROCESSING_EXCLUSIONS[] = {
    // A register-specified shift with r15 as Rd, Rn, Rm or Rs is UNPREDICTABLE; our reading of
    // r15 as the address + 12 is covered by the unit tests.
    {"register shift with Rn = 15", 0x020F0090, 0x000F0010},
    {"register shift with Rd = 15", 0x0200F090, 0x0000F010},
    {"register shift with Rs = 15", 0x02000F90, 0x00000F10},
    {"register shift with Rm = 15", 0x0200009F, 0x0000001F},
    // S with Rd = 15 (not a test opcode) returns from an exception: UNPREDICTABLE in User and
    // System mode, which have no SPSR.
    {"exception return without an SPSR", 0x0010F000, 0x0010F000,
     [](const DiffSetup& s) { return in_user_or_system(s) && !is_test(s.instruction); }},
    // The reference treats only SUBS pc and MOVS pc as exception returns; the other opcodes
    // with S and Rd = 15 (exception returns on the hardware too) it runs as plain flag-setting
    // writes of the PC.
    {"exception return other than SUBS or MOVS", 0x0010F000, 0x0010F000,
     [](const DiffSetup& s) {
       const std::uint32_t op = bits(s.instruction, 24, 21);
       return !is_test(s.instruction) && op != 2 && op != 13;
     }},
};

TEST(ArmReference, DataProcessing) {
  expect_matches_reference(
      {"data processing", generate_data_processing, DATA_PROCESSING_EXCLUSIONS}, 3000);
}

bool any_pc(std::uint32_t instruction, std::initializer_list<int> fields) {
  for (int lo : fields) {
    if (bits(instruction, lo + 3, lo) == 15) return true;
  }
  return false;
}

// MUL, MLA, UMAAL, the long forms, and the undefined op 011.
void generate_multiply(Rng& rng, DiffSetup& s) {
  random_mode(rng, s);
  const std::uint32_t op = rng.below(8);
  const std::uint32_t set_flags = op == 2 ? 0 : rng.below(2);  // UMAAL has no S form
  std::uint32_t i = random_condition(rng) << 28 | op << 21 | set_flags << 20 |
                    rng.register_number() << 16 | rng.register_number() << 12 |
                    rng.register_number() << 8 | 0x90 | rng.register_number();
  if (op == 0) i &= ~0x0000F000u;  // MUL's Rn should be zero
  s.instruction = i;
}

const Exclusion MULTIPLY_EXCLUSIONS[] = {
    // r15 as any operand or destination of a multiply is UNPREDICTABLE.
    {"r15 operand", 0, 0, [](const DiffSetup& s) { return any_pc(s.instruction, {16, 12, 8, 0}); }},
    // UMULL, UMLAL, SMULL and SMLAL (op 1xx) with RdHi = RdLo are UNPREDICTABLE.
    {"long multiply RdHi = RdLo", 0x00800000, 0x00800000,
     [](const DiffSetup& s) { return bits(s.instruction, 19, 16) == bits(s.instruction, 15, 12); }},
    // So is UMAAL (op 010) with RdHi = RdLo.
    {"UMAAL RdHi = RdLo", 0x00E00000, 0x00400000,
     [](const DiffSetup& s) { return bits(s.instruction, 19, 16) == bits(s.instruction, 15, 12); }},
};

TEST(ArmReference, Multiply) {
  expect_matches_reference({"multiply", generate_multiply, MULTIPLY_EXCLUSIONS});
}

// SMLA<x><y>, SMLAW<y>, SMULW<y>, SMLAL<x><y>, SMUL<x><y>.
void generate_halfword_multiply(Rng& rng, DiffSetup& s) {
  random_mode(rng, s);
  const std::uint32_t op = rng.below(4);
  const std::uint32_t x = rng.below(2);
  std::uint32_t i = random_condition(rng) << 28 | 0x01000080 | op << 21 |
                    rng.register_number() << 16 | rng.register_number() << 12 |
                    rng.register_number() << 8 | rng.below(2) << 6 | x << 5 | rng.register_number();
  if (op == 3 || (op == 1 && x == 1)) i &= ~0x0000F000u;  // no accumulator: should be zero
  s.instruction = i;
}

const Exclusion HALFWORD_MULTIPLY_EXCLUSIONS[] = {
    // r15 as any operand or destination is UNPREDICTABLE.
    {"r15 operand", 0, 0, [](const DiffSetup& s) { return any_pc(s.instruction, {16, 12, 8, 0}); }},
    // SMLAL<x><y> with RdHi = RdLo is UNPREDICTABLE.
    {"SMLALxy RdHi = RdLo", 0x00600000, 0x00400000,
     [](const DiffSetup& s) { return bits(s.instruction, 19, 16) == bits(s.instruction, 15, 12); }},
};

TEST(ArmReference, HalfwordMultiply) {
  expect_matches_reference(
      {"halfword multiply", generate_halfword_multiply, HALFWORD_MULTIPLY_EXCLUSIONS});
}

// B, BL, BLX (immediate), BX, BLX (register).
void generate_branch(Rng& rng, DiffSetup& s) {
  random_mode(rng, s);
  const std::uint32_t rm = rng.register_number();
  switch (rng.below(5)) {
    case 0:
      s.instruction = random_condition(rng) << 28 | 0x0A000000 | (rng.u32() & 0x01FFFFFF);
      break;
    case 4:  // BXJ
      s.instruction = random_condition(rng) << 28 | 0x012FFF20 | rm;
      break;
    case 1:
      s.instruction = 0xFA000000 | (rng.u32() & 0x01FFFFFF);
      break;
    case 2:
      s.instruction = random_condition(rng) << 28 | 0x012FFF10 | rm;
      break;
    default:
      s.instruction = random_condition(rng) << 28 | 0x012FFF30 | rm;
      break;
  }
  // Near targets land in the data block, far ones in a page the harness maps on demand.
  if (rng.chance(1, 2) && rm != 15) s.r[rm] = rng.data_address(0);
}

bool is_bx_or_blx_register(std::uint32_t instruction) {
  return (instruction & 0x0FFFFFD0) == 0x012FFF10;
}

const Exclusion BRANCH_EXCLUSIONS[] = {
    // BLX r15 is UNPREDICTABLE.
    {"BLX pc", 0x0FFFFFFF, 0x012FFF3F},
    // BXJ is Undefined here, as the decoding table of the miscellaneous space gives it; the
    // reference's trivial Jazelle runs it as BX.
    {"BXJ", 0x0FFFFFF0, 0x012FFF20},
    // An ARM-state target with bit 1 set is UNPREDICTABLE (we align it, the reference keeps it).
    {"BX to a misaligned ARM address", 0, 0,
     [](const DiffSetup& s) {
       if (!is_bx_or_blx_register(s.instruction)) return false;
       const std::uint32_t rm = s.instruction & 0xF;
       const std::uint32_t target = rm == 15 ? CODE_ADDRESS + 8 : s.r[rm];
       return (target & 3) == 2;
     }},
};

TEST(ArmReference, Branches) {
  expect_matches_reference({"branches", generate_branch, BRANCH_EXCLUSIONS});
}

// MRS, MSR (register and immediate) on the CPSR and the SPSR, in every mode.
void generate_status_register(Rng& rng, DiffSetup& s) {
  random_mode(rng, s);
  const std::uint32_t r = rng.below(2) << 22;
  const std::uint32_t cond = random_condition(rng) << 28;
  switch (rng.below(3)) {
    case 0:
      s.instruction = cond | 0x010F0000 | r | rng.register_number() << 12;
      break;
    case 1:
      s.instruction = cond | 0x0120F000 | r | rng.below(16) << 16 | rng.register_number();
      break;
    default:
      s.instruction = cond | 0x0320F000 | r | rng.below(16) << 16 | (rng.u32() & 0xFFF);
      break;
  }
  // Operands that name a real mode most of the time.
  if (rng.chance(3, 4)) {
    static constexpr std::uint32_t MODES[] = {16, 17, 18, 19, 23, 27, 31};
    const std::uint32_t mode = MODES[rng.below(7)];
    const std::uint32_t rm = s.instruction & 0xF;
    if (!bit(s.instruction, 25) && rm != 15) s.r[rm] = (s.r[rm] & ~0x1Fu) | mode;
  }
  // Mostly without the bits no PSR record keeps (J, IT, reserved).
  const std::uint32_t rm = s.instruction & 0xF;
  if (rng.chance(3, 4) && !bit(s.instruction, 25) && rm != 15) s.r[rm] &= 0xF80F03FF;
}

std::uint32_t msr_operand(const DiffSetup& s) {
  return bit(s.instruction, 25) ? rotated_immediate(s.instruction) : s.r[s.instruction & 0xF];
}

bool is_msr(std::uint32_t i) {
  return (i & 0x0DB0F000) == 0x0120F000;
}
bool writes_spsr_without_one(const DiffSetup& s) {
  return bit(s.instruction, 22) && in_user_or_system(s);
}

const Exclusion STATUS_REGISTER_EXCLUSIONS[] = {
    // MRS into r15 and MSR from r15 are UNPREDICTABLE.
    {"MRS pc", 0x0FBFF000, 0x010FF000},
    {"MSR from pc", 0x0FB0F00F, 0x0120F00F},
    // The MSR immediate form with no field, the hint space (NOP, YIELD, WFE, WFI, SEV), is
    // compared: both run the hints as no-ops.
    // Without an SPSR (User, System), MRS and MSR of the SPSR are UNPREDICTABLE.
    {"SPSR in User or System mode", 0x0D900000, 0x01000000, writes_spsr_without_one},
    // In User mode the hardware lets MSR write GE and E as well; we write only the f field.
    {"User-mode MSR of GE or E", 0, 0,
     [](const DiffSetup& s) {
       return is_msr(s.instruction) && !bit(s.instruction, 22) && s.cpsr.mode == CpuMode::User &&
              (bit(s.instruction, 18) || bit(s.instruction, 17));
     }},
    // A c field naming no mode is UNPREDICTABLE for the CPSR; for the SPSR we store User where
    // the reference keeps the raw number.
    {"c field without a mode", 0, 0,
     [](const DiffSetup& s) {
       if (!is_msr(s.instruction) || !bit(s.instruction, 16)) return false;
       if (!bit(s.instruction, 22) && s.cpsr.mode == CpuMode::User) return false;
       const std::uint32_t mode = msr_operand(s) & 0x1F;
       return static_cast<std::uint32_t>(mode_from_bits(mode)) != mode;
     }},
    // A PSR record keeps only the bits the core defines; the reference also stores J, IT and
    // the reserved bits of the fields written into an SPSR.
    {"SPSR bits the record does not keep", 0, 0,
     [](const DiffSetup& s) {
       if (!is_msr(s.instruction) || !bit(s.instruction, 22)) return false;
       std::uint32_t fields = 0;
       for (int f = 0; f < 4; ++f) {
         if (bit(s.instruction, 16 + f)) fields |= 0xFFu << (8 * f);
       }
       return (msr_operand(s) & fields & ~0xF80F03FFu) != 0;
     }},
    // MSR never writes the Thumb bit; the reference writes it into the SPSR, and a T bit set in
    // the CPSR through MSR is UNPREDICTABLE.
    {"c field changing T", 0, 0,
     [](const DiffSetup& s) {
       if (!is_msr(s.instruction) || !bit(s.instruction, 16)) return false;
       const int current = mode_bank(s.cpsr.mode);
       const std::uint8_t t =
           bit(s.instruction, 22) && current != USER_BANK ? s.banked_spsr[current].t : s.cpsr.t;
       return bit8(msr_operand(s), 5) != t;
     }},
};

TEST(ArmReference, StatusRegisters) {
  expect_matches_reference(
      {"status registers", generate_status_register, STATUS_REGISTER_EXCLUSIONS}, 3000);
}

// CLZ and QADD, QSUB, QDADD, QDSUB.
void generate_clz_saturating(Rng& rng, DiffSetup& s) {
  random_mode(rng, s);
  const std::uint32_t cond = random_condition(rng) << 28;
  if (rng.chance(1, 4)) {
    s.instruction = cond | 0x016F0F10 | rng.register_number() << 12 | rng.register_number();
  } else {
    s.instruction = cond | 0x01000050 | rng.below(4) << 21 | rng.register_number() << 16 |
                    rng.register_number() << 12 | rng.register_number();
  }
}

const Exclusion CLZ_SATURATING_EXCLUSIONS[] = {
    // r15 as any register of CLZ or a saturating operation is UNPREDICTABLE.
    {"r15 operand", 0, 0,
     [](const DiffSetup& s) {
       const bool clz = bits(s.instruction, 22, 21) == 3 && bits(s.instruction, 7, 4) == 1;
       return clz ? any_pc(s.instruction, {12, 0}) : any_pc(s.instruction, {16, 12, 0});
     }},
};

TEST(ArmReference, ClzAndSaturating) {
  expect_matches_reference(
      {"clz and saturating", generate_clz_saturating, CLZ_SATURATING_EXCLUSIONS});
}

// SWI, BKPT and undefined encodings of the ARM executor's own classes.
void generate_exception(Rng& rng, DiffSetup& s) {
  random_mode(rng, s);
  const std::uint32_t cond = random_condition(rng) << 28;
  switch (rng.below(6)) {
    case 0:
      s.instruction = cond | 0x0F000000 | (rng.u32() & 0x00FFFFFF);
      break;
    case 1:
      s.instruction = 0xE1200070 | (rng.u32() & 0x000FFF0F);
      break;
    case 2:
      s.instruction = cond | 0x00600090 | (rng.u32() & 0x001FFF0F);
      break;   // multiply 011
    case 3: {  // the miscellaneous space's holes
      static constexpr std::uint32_t OPS[] = {0x2, 0x4, 0x6, 0x9, 0xB, 0xD, 0xF};
      s.instruction = cond | 0x01000000 | rng.below(4) << 21 | (rng.u32() & 0x000FFF0F) |
                      OPS[rng.below(std::size(OPS))] << 4;
      break;
    }
    case 4:
      s.instruction = cond | 0x03000000 | (rng.u32() & 0x000FFFFF);
      break;  // MSR, bit 21 clear
    default:
      s.instruction = 0xF2000000 | (rng.u32() & 0x01FFFFFF);
      break;  // unconditional 001
  }
}

const Exclusion EXCEPTION_EXCLUSIONS[] = {
    // Bits 7-4 = 1001 in the miscellaneous space are the swap and exclusive encodings, bits
    // 7-4 = 1011, 1101, 1111 the extra loads and stores: not this class.
    {"swap and exclusive space", 0x0F9000F0, 0x01000090},
    {"extra load/store space", 0x0F900090, 0x01000090},
    // BXJ: the hardware's trivial Jazelle runs it as BX; we decode it as undefined.
    {"BXJ", 0x0FF000F0, 0x01200020},
};

TEST(ArmReference, Exceptions) {
  expect_matches_reference({"exceptions", generate_exception, EXCEPTION_EXCLUSIONS});
}

// CPS, CLREX, PLD and the barriers.
void generate_unconditional(Rng& rng, DiffSetup& s) {
  random_mode(rng, s);
  switch (rng.below(4)) {
    case 0: {
      static constexpr std::uint32_t MODES[] = {16, 17, 18, 19, 23, 27, 31};
      const std::uint32_t imod = rng.below(4);
      const std::uint32_t m = rng.below(2);
      s.instruction = 0xF1000000 | imod << 18 | m << 17 | (rng.u32() & 0x1C0) |
                      (m != 0 ? MODES[rng.below(7)] : 0);
      break;
    }
    case 1:
      s.instruction = 0xF57FF01F;
      break;
    case 2:
      s.instruction = 0xF550F000 | rng.below(2) << 23 | (rng.u32() & 0x000F0FFF);
      break;
    default:
      s.instruction = 0xF57FF040 | (4 + rng.below(3)) << 4 | rng.below(16);
      break;
  }
}

const Exclusion UNCONDITIONAL_EXCLUSIONS[] = {
    // CPS with imod = 01, or with neither an imod nor a mode change, is UNPREDICTABLE.
    {"CPS imod 01", 0xFFFC0000, 0xF1040000},
    {"CPS without effect", 0xFFFE0000, 0xF1000000},
    // DSB, DMB and ISB are later cores' encodings, undefined on the reference; we run them as
    // the no-ops they are for a single core. Their unit test covers them.
    {"barriers", 0xFFFFFFC0, 0xF57FF040},
};

TEST(ArmReference, Unconditional) {
  expect_matches_reference({"unconditional", generate_unconditional, UNCONDITIONAL_EXCLUSIONS});
}

// The harness itself: SETEND is one of our deliberate differences (we ignore it, the reference
// sets E), so every case must be reported; an exclusion that matches every draw compares none.
TEST(ReferenceHarness, ReportsDifferencesAndCountsExclusions) {
  const auto setend = [](Rng& /*rng*/, DiffSetup& s) { s.instruction = 0xF1010200; };
  const DiffReport differing = run_differential({"setend", setend, {}}, {.seed = 3, .cases = 20});
  EXPECT_EQ(differing.compared, 20u);
  EXPECT_EQ(differing.failure_count, 20u);
  ASSERT_FALSE(differing.failures.empty());
  EXPECT_NE(differing.failures[0].find("cpsr: ours 0x"), std::string::npos)
      << differing.failures[0];

  const Exclusion everything[] = {{"every draw", 0, 0}};
  const DiffReport excluded =
      run_differential({"setend", setend, everything}, {.seed = 3, .cases = 2});
  EXPECT_EQ(excluded.compared, 0u);
  EXPECT_GT(excluded.excluded, 0u);
}

}  // namespace
}  // namespace velmor::cpu::testing
