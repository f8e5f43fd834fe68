// The media instructions, ARM and the Thumb extend and reverse forms, against the reference CPU.
#include <gtest/gtest.h>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::cpu::testing {
namespace {

std::uint32_t condition(Rng& rng) {
  return rng.chance(3, 4) ? 0xE : rng.below(15);
}

// Lane edges matter more here than word edges: build values byte by byte from the signed and
// unsigned lane boundaries, or take the harness's word edges.
std::uint32_t lane_value(Rng& rng) {
  static constexpr std::uint8_t EDGES[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
  if (rng.chance(1, 3)) return rng.interesting_u32();
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte =
        rng.chance(1, 2) ? EDGES[rng.below(std::size(EDGES))] : rng.below(256);
    v |= byte << (8 * i);
  }
  return v;
}

// Lane-edged values in every register.
void fill_lane_values(Rng& rng, DiffSetup& s) {
  for (auto& r : s.r) r = lane_value(rng);
}

std::uint32_t op1(const DiffSetup& s) {
  return bits(s.instruction, 24, 20);
}
std::uint32_t op2(const DiffSetup& s) {
  return bits(s.instruction, 7, 5);
}

// ---- Parallel add and subtract ---------------------------------------------------------------

// Bits 11-8 are should-be-one; encodings without them are UNPREDICTABLE and never drawn.
void generate_parallel(Rng& rng, DiffSetup& s) {
  static constexpr std::uint32_t KINDS[] = {1, 2, 3, 5, 6, 7};
  static constexpr std::uint32_t OPS[] = {0, 1, 2, 3, 4, 7};
  fill_lane_values(rng, s);
  s.instruction = condition(rng) << 28 | 0x06000F10 | KINDS[rng.below(6)] << 20 |
                  rng.register_number() << 16 | rng.register_number() << 12 |
                  OPS[rng.below(6)] << 5 | rng.register_number();
}

const Exclusion PARALLEL_EXCLUSIONS[] = {
    // r15 as any operand or destination is UNPREDICTABLE.
    {"Rn = 15", 0x000F0000, 0x000F0000},
    {"Rd = 15", 0x0000F000, 0x0000F000},
    {"Rm = 15", 0x0000000F, 0x0000000F},
};

TEST(MediaReference, ParallelAddSubtract) {
  expect_matches_reference({"media parallel", generate_parallel, PARALLEL_EXCLUSIONS}, 3000);
}

// ---- Pack, saturate, extend, reverse, select -------------------------------------------------

// The should-be-one and should-be-zero fields (bits 11-8 of SEL, SSAT16, USAT16 and the
// reversals, bits 19-16 of the reversals, bits 9-8 of the extends) are always drawn as required.
void generate_pack_extend(Rng& rng, DiffSetup& s) {
  fill_lane_values(rng, s);
  const std::uint32_t rd = rng.register_number() << 12;
  const std::uint32_t rm = rng.register_number();
  const std::uint32_t rn = (rng.chance(1, 3) ? 15 : rng.register_number()) << 16;
  std::uint32_t i = 0;
  switch (rng.below(7)) {
    case 0:  // PKHBT, PKHTB
      i = 0x06800010 | rn | rd | (rng.below(32) << 7) | (rng.below(2) << 6) | rm;
      break;
    case 1: {  // the extends, with or without the addition (Rn = 15)
      static constexpr std::uint32_t OPS[] = {8, 10, 11, 12, 14, 15};
      i = 0x06000070 | OPS[rng.below(6)] << 20 | rn | rd | (rng.below(4) << 10) | rm;
      break;
    }
    case 2:  // SEL
      i = 0x06800FB0 | rn | rd | rm;
      break;
    case 3: {  // SSAT, USAT; op1 9 to 15 as the decoding table has them
      i = 0x06000010 | (9 + rng.below(7)) << 20 | rng.below(16) << 16 | rd | rng.below(32) << 7 |
          rng.below(2) << 6 | rm;
      // Shifted operands near the saturation bounds.
      if (rng.chance(1, 2)) s.r[rm] = rng.below(0x20000) - 0x10000;
      break;
    }
    case 4:  // SSAT16, USAT16
      i = (rng.chance(1, 2) ? 0x06A00F30 : 0x06E00F30) | rng.below(16) << 16 | rd | rm;
      break;
    case 5: {  // REV, REV16, RBIT, REVSH
      static constexpr std::uint32_t FORMS[] = {0x06BF0F30, 0x06BF0FB0, 0x06FF0F30, 0x06FF0FB0};
      i = FORMS[rng.below(4)] | rd | rm;
      break;
    }
    default: {  // the undefined op1/op2 pairs of the group
      static constexpr std::uint32_t PAIRS[][2] = {{8, 1},  {8, 7},  {9, 1},  {9, 3},  {9, 5},
                                                   {10, 5}, {12, 1}, {12, 5}, {13, 1}, {13, 3},
                                                   {13, 5}, {14, 5}, {10, 7}, {15, 7}};
      const auto& pair = PAIRS[rng.below(std::size(PAIRS))];
      i = 0x06000F10 | pair[0] << 20 | 0xF0000 | rd | pair[1] << 5 | rm;
      break;
    }
  }
  s.instruction = condition(rng) << 28 | i;
}

bool rn_is_an_operand(const DiffSetup& s) {
  // PKH and SEL read Rn; the extends read it unless it is 15; elsewhere the field is a
  // saturation width or fixed.
  return op1(s) == 8 && op2(s) != 3 && bits(s.instruction, 19, 16) == 15;
}

bool saturate_outside_hardware(const DiffSetup& s) {
  const std::uint32_t o = op1(s);
  return (op2(s) & 1) == 0 && (o == 9 || o == 12 || o == 13);
}

const Exclusion PACK_EXTEND_EXCLUSIONS[] = {
    // r15 as a destination or as an operand register is UNPREDICTABLE.
    {"Rd = 15", 0x0000F000, 0x0000F000},
    {"Rm = 15", 0x0000000F, 0x0000000F},
    {"Rn = 15 in PKH or SEL", 0, 0, rn_is_an_operand},
    // The decoding table treats op1 9, 12 and 13 with an even op2 as SSAT (9) and USAT (12,
    // 13), following op1 bit 2; the hardware leaves these encodings undefined. We follow the
    // table.
    {"SSAT/USAT with op1 9, 12 or 13", 0, 0, saturate_outside_hardware},
    // RBIT belongs to ARMv6T2 and is undefined on the reference core; the decoding table keeps
    // it, and so do we.
    {"RBIT", 0x0FFF0FF0, 0x06FF0F30},
};

TEST(MediaReference, PackSaturateExtendReverseSelect) {
  expect_matches_reference({"media pack", generate_pack_extend, PACK_EXTEND_EXCLUSIONS}, 3000);
}

// ---- Multiplies and USAD8 --------------------------------------------------------------------

void generate_media_multiply(Rng& rng, DiffSetup& s) {
  fill_lane_values(rng, s);
  const std::uint32_t rd = rng.register_number() << 16;
  const std::uint32_t ra = (rng.chance(1, 3) ? 15 : rng.register_number()) << 12;
  const std::uint32_t rm = rng.register_number() << 8;
  const std::uint32_t rn = rng.register_number();
  std::uint32_t i = 0;
  switch (rng.below(4)) {
    case 0:  // SMLAD, SMLSD, SMUAD, SMUSD (X forms with bit 5)
      i = 0x07000010 | rng.below(4) << 5;
      break;
    case 1:  // SMLALD, SMLSLD
      i = 0x07400010 | rng.below(4) << 5;
      break;
    case 2: {  // SMMLA, SMMLS, SMMUL (R forms with bit 5)
      static constexpr std::uint32_t OPS[] = {0, 1, 6, 7};
      i = 0x07500010 | OPS[rng.below(4)] << 5;
      break;
    }
    default:  // USAD8, USADA8
      i = 0x07800010;
      break;
  }
  // Now and then an op2 outside the forms above: the multiplies' ones only the decoding table
  // accepts (see the exclusions), USAD8's undefined ones.
  if (rng.chance(1, 8)) {
    i = (i & ~0xE0u) | (i < 0x07500000 ? 4 + rng.below(4) : 2 + rng.below(4)) << 5;
  }
  // The accumulating forms also see the big accumulators that overflow.
  if (rng.chance(1, 4)) s.r[bits(ra, 15, 12) == 15 ? 0 : bits(ra, 15, 12)] = 0x7FFFFFFF;
  s.instruction = condition(rng) << 28 | i | rd | ra | rm | rn;
}

bool long_dual_same_or_pc_low(const DiffSetup& s) {
  const std::uint32_t lo = bits(s.instruction, 15, 12);
  return op1(s) == 20 && (lo == 15 || lo == bits(s.instruction, 19, 16));
}

bool smmls_without_accumulator(const DiffSetup& s) {
  return op1(s) == 21 && bit(s.instruction, 6) && bits(s.instruction, 15, 12) == 15;
}

// The decoding table reads only M (bit 5) and S (bit 6) of the dual multiplies and only R and
// bit 6 of SMMLA/SMMLS; the hardware leaves the other op2 values undefined.
bool multiply_op2_outside_hardware(const DiffSetup& s) {
  const std::uint32_t o1 = op1(s);
  const std::uint32_t o2 = op2(s);
  if (o1 == 16 || o1 == 20) return (o2 & 4) != 0;
  return o1 == 21 && (o2 >> 1 == 1 || o2 >> 1 == 2);
}

const Exclusion MEDIA_MULTIPLY_EXCLUSIONS[] = {
    // r15 as a destination or operand is UNPREDICTABLE.
    {"Rd = 15", 0x000F0000, 0x000F0000},
    {"Rm = 15", 0x00000F00, 0x00000F00},
    {"Rn = 15", 0x0000000F, 0x0000000F},
    // SMLALD with RdHi = RdLo, or RdLo = 15, is UNPREDICTABLE.
    {"SMLALD with RdHi = RdLo or RdLo = 15", 0, 0, long_dual_same_or_pc_low},
    // SMMLS has no form without an accumulator (UNPREDICTABLE); the decoding table reads
    // Ra = 15 as 0 for it as for SMMLA.
    {"SMMLS with Ra = 15", 0, 0, smmls_without_accumulator},
    // We follow the decoding table: these execute as the form their M/R and S bits name.
    {"dual or most-significant multiply with an op2 the hardware leaves undefined", 0, 0,
     multiply_op2_outside_hardware},
};

TEST(MediaReference, DualAndMostSignificantMultiplies) {
  expect_matches_reference({"media multiply", generate_media_multiply, MEDIA_MULTIPLY_EXCLUSIONS},
                           3000);
}

// ---- The rest of the media space -------------------------------------------------------------

void generate_media_undefined(Rng& rng, DiffSetup& s) {
  std::uint32_t o1 = 0;
  std::uint32_t o2 = rng.below(8);
  switch (rng.below(4)) {
    case 0:
      o1 = rng.chance(1, 2) ? 0 : 4;
      break;  // parallel kind 00
    case 1:
      o1 = rng.below(8);
      o2 = 5 + rng.below(2);
      break;  // parallel op2 5, 6
    case 2: {
      static constexpr std::uint32_t OPS[] = {17, 18, 19, 22, 23};  // multiply group gaps
      o1 = OPS[rng.below(5)];
      break;
    }
    default:
      o1 = 24 + rng.below(8);  // USAD8's neighbours
      if (o1 == 24 && o2 == 0) o2 = 1 + rng.below(7);
      break;
  }
  s.instruction = condition(rng) << 28 | 0x06000010 | o1 << 20 | (rng.u32() & 0x000FFF0F) | o2 << 5;
}

TEST(MediaReference, UndefinedSpace) {
  expect_matches_reference({"media undefined", generate_media_undefined, {}}, 1000);
}

// ---- Thumb: SXTH, SXTB, UXTH, UXTB, REV, REV16, REVSH ---------------------------------------

void generate_thumb_media(Rng& rng, DiffSetup& s) {
  fill_lane_values(rng, s);
  s.cpsr.t = 1;
  const std::uint32_t base = rng.chance(1, 2) ? 0xB200 : 0xBA00;
  s.instruction = base | rng.below(4) << 6 | rng.below(8) << 3 | rng.below(8);
}

TEST(MediaReference, ThumbExtendAndReverse) {
  expect_matches_reference({"thumb media", generate_thumb_media, {}}, 1000);
}

}  // namespace
}  // namespace velmor::cpu::testing
