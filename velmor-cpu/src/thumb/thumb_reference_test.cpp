// The Thumb executor against the reference CPU, class by class: state, memory and every write.
#include <gtest/gtest.h>

#include <bit>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::cpu::testing {
namespace {

void thumb_state(Rng& rng, DiffSetup& s) {
  s.cpsr.t = 1;
  if (rng.chance(1, 4)) s.cpsr.mode = rng.exception_mode();
  if (rng.chance(1, 8)) s.cpsr.mode = CpuMode::User;
}

std::uint32_t low_register_other_than(Rng& rng, std::uint32_t taken) {
  for (;;) {
    const std::uint32_t reg = rng.below(8);
    if (reg != taken) return reg;
  }
}

// Class 000: shifts by an immediate, add and subtract.
void generate_shift_add(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  s.instruction = rng.u32() & 0x1FFF;
}

TEST(ThumbReference, ShiftsAddSubtract) {
  expect_matches_reference({"thumb shift/add/sub", generate_shift_add, {}}, 1500);
}

// Class 001: MOV, CMP, ADD, SUB with an 8-bit immediate.
void generate_immediate(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  s.instruction = 0x2000 | (rng.u32() & 0x1FFF);
}

TEST(ThumbReference, Immediates) {
  expect_matches_reference({"thumb immediates", generate_immediate, {}}, 1000);
}

// The sixteen register ALU operations; shift amounts around 32 matter.
void generate_alu(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  s.instruction = 0x4000 | (rng.u32() & 0x3FF);
  if (rng.chance(1, 2)) s.r[bits(s.instruction, 5, 3)] = rng.below(70) | (rng.u32() & 0xFFFFFF00);
}

TEST(ThumbReference, AluOperations) {
  expect_matches_reference({"thumb alu", generate_alu, {}}, 3000);
}

// ADD, CMP, MOV with high registers; BX and BLX.
void generate_hi_register(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  s.instruction = 0x4400 | (rng.u32() & 0x3FF);
  if (bits(s.instruction, 9, 8) == 3) {
    s.instruction &= ~7u;  // BX and BLX: bits 2-0 are zero
    const std::uint32_t rm = bits(s.instruction, 6, 3);
    if (rm < 15) s.r[rm] = rng.branch_target();
  }
}

const Exclusion HI_REGISTER_EXCLUSIONS[] = {
    // UNPREDICTABLE: CMP of two low registers in this form, CMP with r15, BLX r15, and a branch
    // to an ARM address with bits 1-0 = 10 (BX pc lands on a word, so it is compared).
    {"CMP of two low registers", 0x03C0, 0x0100},
    {"CMP with r15", 0x0300, 0x0100,
     [](const DiffSetup& s) {
       return (s.instruction & 0x87) == 0x87 || bits(s.instruction, 6, 3) == 15;
     }},
    {"BLX r15", 0x03F8, 0x03F8},
    // ADD of two low registers in this form is UNPREDICTABLE before ARMv6T2.
    {"ADD of two low registers", 0x03C0, 0x0000},
};

TEST(ThumbReference, HighRegistersAndBx) {
  expect_matches_reference({"thumb hi registers", generate_hi_register, HI_REGISTER_EXCLUSIONS},
                           2000);
}

// Loads and stores: register offset, immediate offset (word, byte, halfword), SP-relative and
// PC-relative.
void generate_load_store(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  const std::uint32_t rn = rng.below(8);
  s.r[rn] = rng.data_address(0x100);
  switch (rng.below(5)) {
    case 0: {
      const std::uint32_t rm = low_register_other_than(rng, rn);
      s.r[rm] = rng.below(0x100);
      s.instruction = 0x5000 | (rng.u32() & 0x0E00) | rm << 6 | rn << 3 | rng.below(8);
      break;
    }
    case 1:
      s.instruction = 0x6000 | (rng.u32() & 0x1FC7) | rn << 3;
      break;
    case 2:
      s.instruction = 0x8000 | (rng.u32() & 0x0FC7) | rn << 3;
      break;
    case 3:
      s.r[13] = rng.data_address(0x400);
      s.instruction = 0x9000 | (rng.u32() & 0x0FFF);
      break;
    default:
      s.instruction = 0x4800 | (rng.u32() & 0x07FF);
      break;
  }
}

TEST(ThumbReference, LoadsAndStores) {
  expect_matches_reference({"thumb loads/stores", generate_load_store, {}}, 3000);
}

// Class 101: ADD to PC/SP, SP adjust, extends, REV, PUSH/POP, BKPT, hints and the undefined
// encodings.
void generate_misc(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  s.instruction = 0xA000 | (rng.u32() & 0x1FFF);
  s.r[13] = rng.data_address(0x50);          // unaligned too: the two CPUs agree
  if ((s.instruction & 0x1E00) == 0x1C00) {  // POP {..., pc}: the PC word is a branch target
    const std::uint32_t list = s.instruction & 0xFF;
    if (bit(s.instruction, 8)) {
      s.words.push_back(
          {s.r[13] + 4 * static_cast<std::uint32_t>(std::popcount(list)), rng.branch_target()});
    }
  }
}

const Exclusion MISC_EXCLUSIONS[] = {
    // Deliberate: CPS and SETEND are accepted with no effect; the reference changes the masks
    // and the endianness bit.
    {"CPS, SETEND", 0x1F00, 0x1600},
    // The reference also runs the Thumb-2 encodings of this space, which an ARMv6K core lacks
    // and which are Undefined here: CBZ and CBNZ, and IT (hint space with a nonzero mask).
    {"CBZ, CBNZ", 0x1500, 0x1100},
    {"IT", 0x1F00, 0x1F00, [](const DiffSetup& s) { return (s.instruction & 0xF) != 0; }},
    // The hints 0xBFx0 (NOP, YIELD, WFE, WFI, SEV and the rest) are compared: no-ops on both.
    // UNPREDICTABLE: PUSH and POP of nothing.
    {"empty PUSH or POP", 0x15FF, 0x1400},
};

TEST(ThumbReference, Miscellaneous) {
  expect_matches_reference({"thumb misc", generate_misc, MISC_EXCLUSIONS}, 3000);
}

// LDMIA and STMIA.
void generate_multiple(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  const std::uint32_t rn = rng.below(8);
  s.r[rn] = rng.data_address(0x40);  // unaligned too: the two CPUs agree
  s.instruction = 0xC000 | (rng.u32() & 0x0800) | rn << 8 | (rng.u32() & 0xFF);
}

const Exclusion MULTIPLE_EXCLUSIONS[] = {
    // Deliberate for an empty list (we add 64 and touch nothing; the hardware leaves it
    // UNPREDICTABLE), and UNPREDICTABLE for STMIA of a base that is not the lowest register.
    {"empty list", 0xF0FF, 0xC000},  // LDMIA and STMIA (bit 11 is left out of the mask)
    {"STMIA of a base that is not lowest", 0xF800, 0xC000,
     [](const DiffSetup& s) {
       const std::uint32_t rn = bits(s.instruction, 10, 8);
       return bit(s.instruction, static_cast<int>(rn)) && (s.instruction & ((1u << rn) - 1)) != 0;
     }},
};

TEST(ThumbReference, LoadStoreMultiple) {
  expect_matches_reference({"thumb ldm/stm", generate_multiple, MULTIPLE_EXCLUSIONS}, 2000);
}

// Conditional branches with SWI and the undefined condition, B, and the BL and BLX suffixes
// alone (r14 holding what a prefix left there).
void generate_thumb_branch(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  switch (rng.below(3)) {
    case 0:
      s.instruction = 0xD000 | (rng.u32() & 0x0FFF);
      break;
    case 1:
      s.instruction = 0xE000 | (rng.u32() & 0x07FF);
      break;
    default:
      s.instruction = (rng.chance(1, 2) ? 0xF800 : 0xE800) | (rng.u32() & 0x07FF);
      s.r[14] = rng.data_address(0x1000);
      break;
  }
}

const Exclusion THUMB_BRANCH_EXCLUSIONS[] = {
    // (The BLX suffix with bit 0 set is compared: both clear the bit.)
    // The reference runs a lone BL suffix wrongly (it lands 2 bytes past the target in ARM
    // state); the pairs are compared below and the unit tests cover the lone suffix.
    {"BL suffix alone", 0xF800, 0xF800},
};

TEST(ThumbReference, Branches) {
  expect_matches_reference({"thumb branches", generate_thumb_branch, THUMB_BRANCH_EXCLUSIONS},
                           3000);
}

// BL and BLX as pairs: the reference runs a prefix and the suffix after it as one instruction,
// so the pair is a prelude and its suffix, and the target holds a branch to itself, which
// leaves the reference's second step where ours ends.
void generate_bl_pair(Rng& rng, DiffSetup& s) {
  thumb_state(rng, s);
  const bool exchange = rng.chance(1, 2);
  // Targets in the data block: 0x11000 onwards, within +-16 KiB of the code.
  const std::uint32_t offset = 0x1000 + 2 * rng.below(0x1800);
  const std::uint32_t high = offset >> 12;
  const std::uint32_t low = (offset & 0xFFF) >> 1;
  s.prelude = 0xF000 | high;
  s.instruction = (exchange ? 0xE800 : 0xF800) | (exchange ? low & ~1u : low);
  const std::uint32_t target =
      CODE_ADDRESS + 4 + (high << 12) + ((exchange ? low & ~1u : low) << 1);
  if (exchange) {
    s.words.push_back({target & ~3u, 0xEAFFFFFE});  // ARM: b .
  } else {
    s.words.push_back({target, 0xE7FEE7FE});  // Thumb: b .
  }
}

TEST(ThumbReference, BlPairs) {
  expect_matches_reference({"thumb bl pairs", generate_bl_pair, {}}, 500);
}

}  // namespace
}  // namespace velmor::cpu::testing
