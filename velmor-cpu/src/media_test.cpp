// The media instructions as ARM words: field decoding, GE and Q write-back, the Undefined space.
#include "velmor-cpu/src/media.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::cpu {
namespace {

// Table rows hold an instruction word, the registers set before it and those expected after it;
// expect_media_case gives each row a fresh Cpu and bus and runs the word through step_instruction.
// Three tests feed that helper, and the other three build their own Cpu for r15 as the
// destination, the undefined words and a failed condition. The word is handed over directly rather
// than fetched, so the helper can demand that the bus saw no access at all.
constexpr std::uint32_t MEDIA_CODE = 0x1000;

struct Reg {
  std::uint32_t index;
  std::uint32_t value;
};

// Registers missing from `after` are not checked. The flag fields are checked in every row: one
// that leaves out the defaults still demands GE and Q clear at the end, and one that sets
// ge_before must give ge_after even if the instruction leaves GE alone, as SEL does with 0x5 and
// 0x5.
struct MediaCase {
  const char* name;
  std::uint32_t instruction;
  std::vector<Reg> before;
  std::vector<Reg> after;
  std::uint8_t ge_before = 0;
  std::uint8_t ge_after = 0;
  std::uint8_t q_after = 0;  // Q starts clear
};

void expect_media_case(const MediaCase& c) {
  SCOPED_TRACE(c.name);
  Cpu cpu;
  testing::FlatBus bus(MEDIA_CODE, 0x100);
  // r15 holds the instruction's own address here; step_instruction adds the 8 that ARM code sees
  // while it runs.
  cpu.r[15] = MEDIA_CODE;
  for (const Reg& r : c.before) cpu.r[r.index] = r.value;
  cpu.cpsr.ge = c.ge_before;
  const StepOutcome outcome = step_instruction(cpu, bus, c.instruction);
  // An undefined word also leaves r15 at the address + 4, so the outcome has to be checked apart
  // from r15.
  EXPECT_EQ(debug_string(outcome), "Continue");
  for (const Reg& r : c.after) EXPECT_EQ(cpu.r[r.index], r.value) << "r" << r.index;
  EXPECT_EQ(cpu.cpsr.ge, c.ge_after);
  EXPECT_EQ(cpu.cpsr.q, c.q_after);
  EXPECT_EQ(cpu.r[15], MEDIA_CODE + 4);
  EXPECT_TRUE(bus.accesses().empty());
}

// GE has one bit per byte lane, two alike for a halfword. UADD8 sets a bit on carry: 0xFF + 1
// wraps lane 0, so GE is 0x1. USUB8 sets it for no borrow: only 0x01 - 0x02 borrows, so GE is 0x7.
// Signed forms go by the sign of the exact result: SSUB16 computes -32768 - 1 = -32769, stored as
// 0x7FFF with a clear pair, while the upper 0 - 0 sets its pair, giving 0xC.
TEST(Media, ParallelAddSubtract) {
  // Rd = r0, Rn = r1, Rm = r2; GE starts at 1010 so that untouched GE shows.
  const MediaCase cases[] = {
      {"UADD8", 0xE6510F92, {{1, 0x000000FF}, {2, 0x00000001}}, {{0, 0x00000000}}, 0xA, 0x1},
      {"UQADD8 leaves GE",
       0xE6610F92,
       {{1, 0x000000FF}, {2, 0x00000001}},
       {{0, 0x000000FF}},
       0xA,
       0xA},
      {"UHADD8 leaves GE",
       0xE6710F92,
       {{1, 0x000000FF}, {2, 0x00000001}},
       {{0, 0x00000080}},
       0xA,
       0xA},
      {"SSUB16", 0xE6110F72, {{1, 0x00008000}, {2, 0x00000001}}, {{0, 0x00007FFF}}, 0xA, 0xC},
      {"QSUB16 leaves GE and Q",
       0xE6210F72,
       {{1, 0x00008000}, {2, 0x00000001}},
       {{0, 0x00008000}},
       0xA,
       0xA},
      {"SASX", 0xE6110F32, {{1, 0x00018000}, {2, 0x00017FFF}}, {{0, 0x80007FFF}}, 0x0, 0xC},
      {"USAX", 0xE6510F52, {{1, 0x00050003}, {2, 0x00040002}}, {{0, 0x00030007}}, 0x3, 0xC},
      {"SADD16", 0xE6110F12, {{1, 0x7FFF0001}, {2, 0x00010001}}, {{0, 0x80000002}}, 0x0, 0xF},
      {"USUB8", 0xE6510FF2, {{1, 0x01020304}, {2, 0x02020202}}, {{0, 0xFF000102}}, 0x0, 0x7},
      {"Rd = Rn = Rm reads before writing",
       0xE6511F91,
       {{1, 0x01020304}},
       {{1, 0x02040608}},
       0xF,
       0x0},
  };
  for (const MediaCase& c : cases) expect_media_case(c);
}

// Shifts and rotations come before the saturation or extension. USAT #31 with LSL #1 turns
// 0x40000000 into 0x80000000, which is negative as a signed word, so it clamps to 0 and sets Q.
// SXTH with ROR #24 turns 0x000080FF into 0x0080FF00 and extends 0xFF00. An encoded amount of 0
// means #32 for ASR, so PKHTB takes 0xFFFF from 0x80001234.
TEST(Media, PackSaturateExtendReverseSelect) {
  // Three trailing numbers in a row are ge_before, ge_after and q_after, so "0, 0, 1" expects only
  // Q to be set.
  const MediaCase cases[] = {
      {"PKHBT r0, r1, r2, LSL #8",
       0xE6810412,
       {{1, 0x1111AAAA}, {2, 0x22223333}},
       {{0, 0x2233AAAA}}},
      {"PKHTB r0, r1, r2, ASR #32",
       0xE6810052,
       {{1, 0xAAAA1111}, {2, 0x80001234}},
       {{0, 0xAAAAFFFF}}},
      {"USAT r0, #8, r1 of -5 sets Q", 0xE6E80011, {{1, 0xFFFFFFFB}}, {{0, 0}}, 0, 0, 1},
      {"SSAT r0, #8, r1 of 200 sets Q", 0xE6A70011, {{1, 200}}, {{0, 127}}, 0, 0, 1},
      {"SSAT r0, #8, r1, ASR #4 in range", 0xE6A70251, {{1, 0x7F0}}, {{0, 0x7F}}},
      {"SSAT r0, #32, r1, ASR #32", 0xE6BF0051, {{1, 0x80000000}}, {{0, 0xFFFFFFFF}}},
      {"USAT r0, #31, r1, LSL #1 clamps the wrapped value",
       0xE6FF0091,
       {{1, 0x40000000}},
       {{0, 0}},
       0,
       0,
       1},
      {"SSAT16 r0, #8, r1", 0xE6A70F31, {{1, 0x7FFF8000}}, {{0, 0x007FFF80}}, 0, 0, 1},
      {"USAT16 r0, #4, r1", 0xE6E40F31, {{1, 0x000F0003}}, {{0, 0x000F0003}}},
      {"SEL with GE 0101",
       0xE6810FB2,
       {{1, 0xAABBCCDD}, {2, 0x11223344}},
       {{0, 0x11BB33DD}},
       0x5,
       0x5},
      {"REV", 0xE6BF0F31, {{1, 0x11223344}}, {{0, 0x44332211}}},
      {"REV16", 0xE6BF0FB1, {{1, 0x11223344}}, {{0, 0x22114433}}},
      {"REVSH", 0xE6FF0FB1, {{1, 0x000080FF}}, {{0, 0xFFFFFF80}}},
      {"RBIT", 0xE6FF0F31, {{1, 0x00000001}}, {{0, 0x80000000}}},
      {"SXTB r0, r1, ROR #8", 0xE6AF0471, {{1, 0x00008000}}, {{0, 0xFFFFFF80}}},
      {"SXTAB r0, r2, r1", 0xE6A20071, {{1, 0x000000FF}, {2, 10}}, {{0, 9}}},
      {"SXTAH r0, r2, r1, ROR #16", 0xE6B20871, {{1, 0x80000000}, {2, 0x10000}}, {{0, 0x00008000}}},
      {"SXTH r0, r1, ROR #24", 0xE6BF0C71, {{1, 0x000080FF}}, {{0, 0xFFFFFF00}}},
      {"UXTB r0, r1, ROR #24", 0xE6EF0C71, {{1, 0x12345678}}, {{0, 0x12}}},
      {"UXTAB r0, r2, r1", 0xE6E20071, {{1, 0x000001FF}, {2, 1}}, {{0, 0x100}}},
      {"UXTH r0, r1, ROR #8", 0xE6FF0471, {{1, 0x12345678}}, {{0, 0x3456}}},
      {"UXTAH r0, r2, r1", 0xE6F20071, {{1, 0xFFFFFFFF}, {2, 1}}, {{0, 0x10000}}},
      {"SXTB16 r0, r1", 0xE68F0071, {{1, 0x12803456}}, {{0, 0xFF800056}}},
      {"SXTAB16 r0, r2, r1 adds per halfword",
       0xE6820071,
       {{1, 0x00FF00FF}, {2, 0x00010000}},
       {{0, 0x0000FFFF}}},
      {"UXTB16 r0, r1, ROR #8", 0xE6CF0471, {{1, 0x11223344}}, {{0, 0x00110033}}},
      {"UXTAB16 r0, r2, r1", 0xE6C20071, {{1, 0x00FF00FF}, {2, 0xFFFF0001}}, {{0, 0x00FE0100}}},
  };
  for (const MediaCase& c : cases) expect_media_case(c);
}

// An accumulator field of 15 selects the form without accumulation, as 0xE700F211 (SMUAD) against
// 0xE7003211 (SMLAD). SMUAD adds 0x40000000 twice and overflows the signed word, hence Q; SMLALD
// adds the same sum to 0xFFFFFFFF in 64 bits, giving 0x17FFFFFFF with Q clear. SMMUL keeps the top
// word of -1, while SMMULR first adds 0x80000000 and gets 0.
TEST(Media, MultipliesAndDifferences) {
  const MediaCase cases[] = {
      {"SMUAD of 0x8000 x 0x8000 twice sets Q",
       0xE700F211,
       {{1, 0x80008000}, {2, 0x80008000}},
       {{0, 0x80000000}},
       0,
       0,
       1},
      {"SMLAD r0, r1, r2, r3",
       0xE7003211,
       {{1, 0x00020003}, {2, 0x00050007}, {3, 100}},
       {{0, 100 + 21 + 10}}},
      {"SMLADX swaps Rm",
       0xE7003231,
       {{1, 0x00020003}, {2, 0x00050007}, {3, 100}},
       {{0, 100 + 15 + 14}}},
      {"SMLSD overflows into Q",
       0xE7003251,
       {{1, 0x00000001}, {2, 0x00000001}, {3, 0x7FFFFFFF}},
       {{0, 0x80000000}},
       0,
       0,
       1},
      {"SMUSDX", 0xE700F271, {{1, 0x00020003}, {2, 0x00050007}}, {{0, 15 - 14}}},
      {"SMLALD r3, r4, r1, r2",
       0xE7443211,
       {{1, 0x80008000}, {2, 0x80008000}, {3, 0xFFFFFFFF}, {4, 0}},
       {{3, 0x7FFFFFFF}, {4, 1}}},
      {"SMLSLD r3, r4, r1, r2 borrows from RdHi",
       0xE7443251,
       {{1, 0x00010000}, {2, 0x00010000}, {3, 0}, {4, 5}},
       {{3, 0xFFFFFFFF}, {4, 4}}},
      {"SMLALD with RdHi = RdLo keeps the high word",
       0xE7433211,
       {{1, 0x00010001}, {2, 0x00010001}, {3, 7}},
       {{3, 7}}},
      {"SMMUL", 0xE750F211, {{1, 0xFFFFFFFF}, {2, 1}}, {{0, 0xFFFFFFFF}}},
      {"SMMULR rounds", 0xE750F231, {{1, 0xFFFFFFFF}, {2, 1}}, {{0, 0}}},
      {"SMMLA", 0xE7503211, {{1, 0x40000000}, {2, 4}, {3, 7}}, {{0, 8}}},
      {"SMMLS", 0xE75032D1, {{1, 0x00010000}, {2, 0x00010000}, {3, 5}}, {{0, 4}}},
      {"USAD8", 0xE780F211, {{1, 0x00FF1080}, {2, 0xFF001080}}, {{0, 0x1FE}}},
      {"USADA8", 0xE7803211, {{1, 0x00FF1080}, {2, 0xFF001080}, {3, 2}}, {{0, 0x200}}},
  };
  for (const MediaCase& c : cases) expect_media_case(c);
}

TEST(Media, DestinationR15IsNotABranch) {
  Cpu cpu;
  testing::FlatBus bus(MEDIA_CODE, 0x100);
  cpu.r[15] = MEDIA_CODE;
  cpu.r[1] = 0x11223344;
  EXPECT_EQ(step_instruction(cpu, bus, 0xE6BFFF31), CONTINUE);  // REV pc, r1
  // A branch would have left pc_written set, and step_instruction would then have kept the
  // reversed word 0x44332211 in r15.
  EXPECT_EQ(cpu.r[15], MEDIA_CODE + 4);
  EXPECT_EQ(cpu.pc_written, 0);
}

TEST(Media, UndefinedEncodingsChangeNothing) {
  const std::uint32_t words[] = {
      0xE6010F12,  // parallel kind 00 (op1 = 0)
      0xE6410F12,  // parallel kind 00, unsigned (op1 = 4)
      0xE6110FB2,  // parallel op2 = 5
      0xE6510FD2,  // parallel op2 = 6
      0xE6810F32,  // op1 = 8, op2 = 1
      0xE6810FF2,  // op1 = 8, op2 = 7
      0xE6910F32,  // op1 = 9, op2 = 1
      0xE6DF0F31,  // op1 = 13, op2 = 1
      0xE6CF0F31,  // op1 = 12, op2 = 1
      0xE6AF0FB1,  // op1 = 10, op2 = 5
      0xE6A00FF1,  // op1 = 10, op2 = 7
      0xE6D00071,  // op1 = 13, op2 = 3
      0xE710F211,  // op1 = 17 (a divide on later cores)
      0xE760F211,  // op1 = 22
      0xE780F231,  // op1 = 24, op2 = 1
      0xE7A00050,  // op1 = 26 (a bit-field extract on later cores)
      0xE7F000F0,  // op1 = 31, op2 = 7: the permanently undefined word
  };
  // A fresh Cpu for each word keeps one word's effects from hiding in the next.
  for (std::uint32_t word : words) {
    Cpu cpu;
    testing::FlatBus bus(MEDIA_CODE, 0x100);
    cpu.r[15] = MEDIA_CODE;
    // Each of r0 to r14 gets its own value, up to 0x0E0E0E0E in r14, so a stray write or a swap
    // shows in the comparison. r15 is left out because it holds the address.
    for (std::uint32_t i = 0; i < 15; ++i) cpu.r[i] = 0x01010101 * i;
    // A nonzero GE makes a cleared GE visible in the CPSR comparison.
    cpu.cpsr.ge = 0x9;
    Cpu before = cpu;
    const StepOutcome outcome = step_instruction(cpu, bus, word);
    // The exit must carry the address of the word itself, not r15 as it stood during execution,
    // which is 8 further on.
    EXPECT_EQ(debug_string(outcome), debug_string(CpuExit::undefined(MEDIA_CODE, word)))
        << std::hex << word;
    // r15 is the one permitted difference: the exit writes no PC, so step_instruction moves on to
    // the next word.
    before.r[15] = MEDIA_CODE + 4;
    EXPECT_EQ(cpu.r, before.r) << std::hex << word;
    EXPECT_EQ(cpu.cpsr, before.cpsr) << std::hex << word;
  }
}

TEST(Media, ConditionFailedDoesNothing) {
  Cpu cpu;
  testing::FlatBus bus(MEDIA_CODE, 0x100);
  cpu.r[15] = MEDIA_CODE;
  cpu.r[1] = 0xFF;
  cpu.r[2] = 1;
  // The top four bits of the word are 0, the EQ condition, which needs Z set.
  cpu.cpsr.z = 0;
  EXPECT_EQ(step_instruction(cpu, bus, 0x06510F92), CONTINUE);  // UADD8EQ
  EXPECT_EQ(cpu.r[0], 0u);
  // The byte sum 0xFF + 1 wraps to 0, so r0 would read 0 even if the instruction ran; its carry
  // would show here as GE 0x1.
  EXPECT_EQ(cpu.cpsr.ge, 0);
}

}  // namespace
}  // namespace velmor::cpu
