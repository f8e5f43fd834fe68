// ARM loads and stores against the reference CPU: memory, every write and the state compared.
#include <gtest/gtest.h>

#include <bit>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::cpu::testing {
namespace {

std::uint32_t transfer_condition(Rng& rng) {
  return rng.chance(3, 4) ? 0xE : rng.below(15);
}

void transfer_mode(Rng& rng, DiffSetup& s) {
  if (rng.chance(1, 4)) s.cpsr.mode = rng.exception_mode();
  if (rng.chance(1, 8)) s.cpsr.mode = CpuMode::User;
}

// A register other than the ones given (and other than r15).
std::uint32_t other_register(Rng& rng, std::initializer_list<std::uint32_t> taken) {
  for (;;) {
    const std::uint32_t reg = rng.below(15);
    bool free = true;
    for (const std::uint32_t t : taken) free = free && t != reg;
    if (free) return reg;
  }
}

// Points a base register into the data block, unaligned now and then.
void set_base(Rng& rng, DiffSetup& s, std::uint32_t reg, std::uint32_t room, std::uint32_t align) {
  std::uint32_t address = rng.data_address(room);
  if (!rng.chance(1, 4)) address &= ~(align - 1);
  if (reg < 15) s.r[reg] = address;
}

bool is_load(const DiffSetup& s) {
  return bit(s.instruction, 20);
}
bool writes_back(const DiffSetup& s) {
  return !bit(s.instruction, 24) || bit(s.instruction, 21);
}
std::uint32_t rn_of(const DiffSetup& s) {
  return bits(s.instruction, 19, 16);
}
std::uint32_t rd_of(const DiffSetup& s) {
  return bits(s.instruction, 15, 12);
}

// LDR, STR, LDRB, STRB with immediate and shifted-register offsets.
void generate_single(Rng& rng, DiffSetup& s) {
  transfer_mode(rng, s);
  const std::uint32_t rn = rng.chance(1, 16) ? 15 : rng.below(15);
  const std::uint32_t rd = rng.below(16);
  std::uint32_t i =
      transfer_condition(rng) << 28 | 1u << 26 | (rng.u32() & 0x01F00000) | rn << 16 | rd << 12;
  if (rn == 15) i |= 1u << 23;  // the PC-relative forms stay inside the mapped code and data
  if (rng.chance(1, 2)) {
    i |= rng.u32() & 0xFFF;
  } else {
    // A small Rm keeps the shifted offset inside the data block.
    const std::uint32_t rm = other_register(rng, {rn});
    const std::uint32_t type = rng.below(4);
    std::uint32_t amount = 0;
    switch (type) {
      case LSL:
        amount = rng.below(4);
        break;
      case ROR:
        s.cpsr.c = 0;
        break;  // RRX with a clear carry
      default:
        amount = rng.below(32);
        break;
    }
    s.r[rm] = rng.below(0x200);
    i |= 1u << 25 | amount << 7 | type << 5 | rm;
  }
  set_base(rng, s, rn, 0x1400, 4);
  s.instruction = i;
  if (rd == 15 && bit(i, 20) && !bit(i, 22)) {
    // A word loaded into r15 is a branch target: make it one (bits 1-0 = 10 is UNPREDICTABLE).
    s.instruction = i &= ~(1u << 25 | 0xFFFu);
    const std::uint32_t base = rn == 15 ? CODE_ADDRESS + 8 : s.r[rn];
    s.words.push_back({base, rng.branch_target()});  // no offset: the address is the base
  }
}

const Exclusion SINGLE_EXCLUSIONS[] = {
    // Writeback with Rn = 15, or with Rn = Rd, is UNPREDICTABLE.
    {"writeback to r15", 0x000F0000, 0x000F0000, writes_back},
    {"writeback with Rn = Rd", 0, 0,
     [](const DiffSetup& s) { return writes_back(s) && rn_of(s) == rd_of(s); }},
    // Deliberate: a stored r15 is the address + 12 here, as the executor's design fixes; the
    // reference core stores the address + 8. The unit tests cover our value.
    {"store of r15", 0x0010F000, 0x0000F000},
    // A byte load into r15 is UNPREDICTABLE; a word load into r15 with bits 1-0 = 10 too.
    {"byte load into r15", 0x0050F000, 0x0050F000},
};

TEST(ArmReference, SingleTransfers) {
  expect_matches_reference({"single transfers", generate_single, SINGLE_EXCLUSIONS}, 3000);
}

// LDRH, STRH, LDRSB, LDRSH, LDRD, STRD.
void generate_extra(Rng& rng, DiffSetup& s) {
  transfer_mode(rng, s);
  const std::uint32_t rn = rng.below(15);
  const std::uint32_t sh = 1 + rng.below(3);
  std::uint32_t rd = rng.below(15);
  const bool load = rng.chance(1, 2);
  if (!load && sh != 1) rd &= ~1u;  // LDRD, STRD: an even pair
  std::uint32_t i = transfer_condition(rng) << 28 | (rng.u32() & 0x01A00000) | load << 20 |
                    rn << 16 | rd << 12 | 1u << 7 | sh << 5 | 1u << 4;
  if (rng.chance(1, 2)) {
    i |= 1u << 22 | (rng.u32() & 0xF0F);
  } else {
    const std::uint32_t rm = other_register(rng, {rn});
    s.r[rm] = rng.below(0x100);
    i |= rm;
  }
  set_base(rng, s, rn, 0x200, (!load && sh != 1) ? 8 : 2);
  s.instruction = i;
}

bool is_doubleword(const DiffSetup& s) {
  return !is_load(s) && bit(s.instruction, 6);
}

const Exclusion EXTRA_EXCLUSIONS[] = {
    // Post-indexed with W set is UNPREDICTABLE for these forms.
    {"post-index with W", 0x01200000, 0x00200000},
    // Writeback onto a transfer register is UNPREDICTABLE.
    {"writeback with Rn = Rd", 0, 0,
     [](const DiffSetup& s) {
       const std::uint32_t rn = rn_of(s);
       const std::uint32_t rd = rd_of(s);
       return writes_back(s) && (rn == rd || (is_doubleword(s) && rn == rd + 1));
     }},
    // LDRD and STRD of the pair r14, r15 are UNPREDICTABLE (the generator never draws r15 as the
    // transfer register of the other forms).
    {"r14/r15 pair", 0x0010E040, 0x0000E040},
    // LDRD with the offset register in the loaded pair is UNPREDICTABLE.
    {"LDRD over its offset register", 0x00500060, 0x00000040,
     [](const DiffSetup& s) { return (s.instruction & 0xE) == rd_of(s); }},
    // (Unaligned doublewords are compared: neither CPU faults.)
};

TEST(ArmReference, ExtraTransfers) {
  expect_matches_reference({"extra transfers", generate_extra, EXTRA_EXCLUSIONS}, 3000);
}

// SWP, SWPB.
void generate_swap(Rng& rng, DiffSetup& s) {
  transfer_mode(rng, s);
  const std::uint32_t rn = rng.below(15);
  const std::uint32_t rm = other_register(rng, {rn});
  const std::uint32_t rd = rng.chance(1, 3) ? rm : other_register(rng, {rn});
  const std::uint32_t byte = rng.below(2);
  s.instruction =
      transfer_condition(rng) << 28 | 0x01000090 | byte << 22 | rn << 16 | rd << 12 | rm;
  s.r[rn] = rng.data_address(8) & (byte != 0 ? ~0u : ~3u);  // word swaps are atomic: aligned
}

TEST(ArmReference, Swaps) {
  expect_matches_reference({"swaps", generate_swap, {}}, 1000);
}

// LDM and STM in every addressing mode, with their user-bank and exception-return forms.
void generate_block(Rng& rng, DiffSetup& s) {
  transfer_mode(rng, s);
  const std::uint32_t rn = rng.below(15);
  std::uint32_t list = rng.u32() & 0xFFFF;
  if (rng.chance(1, 2)) list &= rng.u32();  // sparser lists
  if (rng.chance(1, 3)) list |= 1u << 15;
  if (list == 0) list = 1u << rng.below(16);
  const std::uint32_t i =
      transfer_condition(rng) << 28 | 0x08000000 | (rng.u32() & 0x01F00000) | rn << 16 | list;
  s.r[rn] = rng.data_address(0x50);  // unaligned too: the two CPUs agree
  s.instruction = i;
  if (bit(i, 20) && bit(i, 15)) {
    // The loaded PC is a branch target.
    const auto count = static_cast<std::uint32_t>(std::popcount(list));
    const std::uint32_t base = s.r[rn];
    const std::uint32_t lowest =
        bit(i, 23) ? base + (bit(i, 24) ? 4 : 0) : base - 4 * count + (bit(i, 24) ? 0 : 4);
    s.words.push_back({lowest + 4 * (count - 1), rng.branch_target()});
  }
}

bool rn_in_list(const DiffSetup& s) {
  return bit(s.instruction, static_cast<int>(rn_of(s)));
}
bool user_or_system(const DiffSetup& s) {
  return s.cpsr.mode == CpuMode::User || s.cpsr.mode == CpuMode::System;
}

const Exclusion BLOCK_EXCLUSIONS[] = {
    // Deliberate: a stored r15 is the address + 12 (the reference stores + 8); unit-tested.
    {"STM of r15", 0x00108000, 0x00008000},
    // UNPREDICTABLE: LDM writeback with Rn in the list; STM writeback with Rn in the list but not
    // the lowest register.
    {"LDM writeback over a loaded base", 0x00300000, 0x00300000, rn_in_list},
    {"STM writeback of a base that is not lowest", 0x00300000, 0x00200000,
     [](const DiffSetup& s) {
       return rn_in_list(s) && (s.instruction & ((1u << rn_of(s)) - 1)) != 0;
     }},
    // UNPREDICTABLE: the S forms in User and System mode, and user-bank forms with writeback.
    {"S in User or System mode", 0x00400000, 0x00400000, user_or_system},
    {"user-bank transfer with writeback", 0x00600000, 0x00600000,
     [](const DiffSetup& s) { return !(bit(s.instruction, 20) && bit(s.instruction, 15)); }},
    // Deliberate: an exception return by LDM takes the Thumb bit from bit 0 of the loaded PC,
    // as the executor's design fixes; the hardware takes it from the restored SPSR. Compared
    // where the two agree.
    {"LDM exception return whose PC bit 0 is not SPSR.T", 0x00508000, 0x00508000,
     [](const DiffSetup& s) {
       const int bank = mode_bank(s.cpsr.mode);
       return bank != USER_BANK && !s.words.empty() &&
              (s.words.back().value & 1) != s.banked_spsr[bank].t;
     }},
};

TEST(ArmReference, BlockTransfers) {
  expect_matches_reference({"block transfers", generate_block, BLOCK_EXCLUSIONS}, 3000);
}

// A free register (or, with `pair`, a free even register whose pair is free too) below r13;
// the chosen ones are added to `used`.
std::uint32_t free_register(Rng& rng, std::uint32_t& used, bool pair) {
  for (;;) {
    const std::uint32_t reg = pair ? 2 * rng.below(6) : rng.below(13);
    const std::uint32_t mask = (pair ? 3u : 1u) << reg;
    if ((used & mask) == 0) {
      used |= mask;
      return reg;
    }
  }
}

constexpr std::uint32_t CLREX = 0xF57FF01F;

// LDREX/STREX of every size; each STREX runs after a prelude that arms the monitor with the same
// size at its address or at another one, or clears it.
void generate_exclusive(Rng& rng, DiffSetup& s) {
  transfer_mode(rng, s);
  const std::uint32_t size = rng.below(4);  // 0 word, 1 doubleword, 2 byte, 3 halfword
  const bool pair = size == 1;
  std::uint32_t used = 0;
  const std::uint32_t rn = free_register(rng, used, false);
  s.r[rn] = rng.data_address(16) & ~7u;  // exclusives must be aligned on the reference
  const std::uint32_t encoding = transfer_condition(rng) << 28 | 0x01800F90 | size << 21 | rn << 16;
  if (rng.chance(1, 3)) {
    s.instruction = encoding | 1u << 20 | free_register(rng, used, pair) << 12 | 0xF;
    return;
  }
  const std::uint32_t rt = free_register(rng, used, pair);
  const std::uint32_t rd = free_register(rng, used, false);
  s.instruction = encoding | rd << 12 | rt;
  const std::uint32_t loaded = free_register(rng, used, pair);
  const std::uint32_t load = 0xE1900F9F | size << 21 | loaded << 12;
  switch (rng.below(3)) {
    case 0:
      s.prelude = load | rn << 16;
      break;
    case 1: {
      const std::uint32_t other = free_register(rng, used, false);
      s.r[other] = rng.data_address(16) & ~7u;
      if (s.r[other] == s.r[rn]) s.r[other] += 8;
      s.prelude = load | other << 16;
      break;
    }
    default:
      s.prelude = CLREX;
      break;
  }
}

TEST(ArmReference, Exclusives) {
  expect_matches_reference({"exclusives", generate_exclusive, {}}, 1500);
}

}  // namespace
}  // namespace velmor::cpu::testing
