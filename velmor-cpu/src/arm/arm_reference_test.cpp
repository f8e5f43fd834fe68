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
    case 0: i |= 1u << 25 | (rng.u32() & 0xFFF); break;
    case 1: i |= rng.u32() & 0xFEF; break;                      // shift by imm, bit 4 clear
    default: i |= (rng.u32() & 0xF6F) | 0x10; break;            // shift by Rs, bit 7 clear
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
  expect_matches_reference({"data processing", generate_data_processing, DATA_PROCESSING_EXCLUSIONS},
                           3000);
}

}  // namespace
}  // namespace velmor::cpu::testing
