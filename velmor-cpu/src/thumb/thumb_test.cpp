// The Thumb executor: one halfword at a time over a flat bus, with every access checked.
#include <gtest/gtest.h>

#include "velmor-cpu/testing/step_case.hpp"

namespace velmor::cpu::testing {
namespace {

// Address of the halfword after the one under test. Any case that does not branch should leave r15
// here, and the linking cases expect it in r14 with bit 0 set, so a later BX lr returns in Thumb
// state.
constexpr std::uint32_t THUMB_NEXT = CASE_CODE + 2;
// Branch targets count from here, two halfwords past the instruction, not from CASE_CODE. 0xE7FC
// holds offset -4, doubled to -8, so it lands on PC - 8, which is CASE_CODE - 4. PC-relative data
// addresses use PC & ~3u instead.
constexpr std::uint32_t PC = CASE_CODE + 4;  // r15 as the instruction reads it
// Word-aligned, so the unaligned cases can add 1, 3 or 5 and know which byte of which word they
// reach.
constexpr std::uint32_t THUMB_DATA = 0x1100;

// Flag strings are N, Z, C, V, with a dash for clear; the first is the state before the step and
// the second the state after. An immediate shift of 0 means 32 for LSR and ASR, so LSR of
// 0x80000001 gives 0 with C taken from bit 31. Register shifts use the low byte of r1: 0x100
// counts as 0 and leaves C alone, while ROR by 64 is a nonzero multiple of 32 that keeps the value
// but copies bit 31 to C. Subtraction sets C for no borrow, so 5 - 5 gives Z and C.
TEST(Thumb, ShiftsAndAlu) {
  // One case per entry reads better than one field per line.
  // clang-format off
  const StepCase cases[] = {
      {"LSR r0, r1, #0 is LSR #32", 0x0808, {{0, 5}, {1, 0x80000001}}, {}, {{0, 0}}, {}, "----",
       "-ZC-"},
      {"LSL r0, r1, #0 copies and keeps C", 0x0008, {{1, 0x80000000}}, {},
       {{0, 0x80000000}}, {}, "-ZC-", "N-C-"},
      {"ASR r0, r1, #0 is ASR #32", 0x1008, {{1, 0x80000000}}, {}, {{0, 0xFFFFFFFF}}, {}, "----",
       "N-C-"},
      {"LSL r0, r1 by 0 keeps r0 and C, sets N and Z", 0x4088, {{0, 0x80000000}, {1, 0x100}}, {},
       {{0, 0x80000000}}, {}, "-ZCV", "N-CV"},
      {"LSL r0, r1 by 32 gives 0 with C = bit 0", 0x4088, {{0, 1}, {1, 32}}, {}, {{0, 0}}, {},
       "----", "-ZC-"},
      {"LSR r0, r1 by 33 gives 0 with C = 0", 0x40C8, {{0, 0xFFFFFFFF}, {1, 33}}, {}, {{0, 0}},
       {}, "--C-", "-Z--"},
      {"ROR r0, r1 by 64 keeps r0, C = bit 31", 0x41C8, {{0, 0x80000000}, {1, 64}}, {},
       {{0, 0x80000000}}, {}, "----", "N-C-"},
      {"NEG 0x80000000 gives V1 C0", 0x4248, {{1, 0x80000000}}, {}, {{0, 0x80000000}}, {},
       "--C-", "N--V"},
      {"NEG 0 gives C1 Z1", 0x4248, {{0, 9}, {1, 0}}, {}, {{0, 0}}, {}, "---V", "-ZC-"},
      {"MOV r0, #0 sets Z, clears N, keeps C and V", 0x2000, {{0, 9}}, {}, {{0, 0}}, {}, "N-CV",
       "-ZCV"},
      {"ADC r0, r1 carries in", 0x4148, {{0, 0xFFFFFFFF}, {1, 0}}, {}, {{0, 0}}, {}, "--C-",
       "-ZC-"},
      {"SBC r0, r1 without carry borrows one", 0x4188, {{0, 0}, {1, 0}}, {}, {{0, 0xFFFFFFFF}},
       {}, "----", "N---"},
      {"MUL keeps C and V", 0x4348, {{0, 0x10000}, {1, 0x10000}}, {}, {{0, 0}}, {}, "--CV",
       "-ZCV"},
      {"ADD r0, r1, #7", 0x1DC8, {{1, 0x7FFFFFFF}}, {}, {{0, 0x80000006}}, {}, "----", "N--V"},
      {"SUB r0, r1, r2 sets C for no borrow", 0x1A88, {{1, 5}, {2, 5}}, {}, {{0, 0}}, {}, "----",
       "-ZC-"},
      {"CMP r8, r0 compares high registers", 0x4580, {{0, 1}, {8, 0}}, {}, {{8, 0}}, {}, "----",
       "N---"},
      {"MOV r8, r9 sets no flags", 0x46C8, {{9, 0}}, {}, {{8, 0}}, {}, "N---", "N---"},
      {"REV", 0xBA08, {{1, 0x11223344}}, {}, {{0, 0x44332211}}, {}},
      {"REV16", 0xBA48, {{1, 0x11223344}}, {}, {{0, 0x22114433}}, {}},
      {"REVSH", 0xBAC8, {{1, 0x11223380}}, {}, {{0, 0xFFFF8033}}, {}},
      {"SXTH", 0xB208, {{1, 0x12348000}}, {}, {{0, 0xFFFF8000}}, {}},
      {"SXTB", 0xB248, {{1, 0x12345680}}, {}, {{0, 0xFFFFFF80}}, {}},
      {"UXTH", 0xB288, {{1, 0x12348000}}, {}, {{0, 0x8000}}, {}},
      {"UXTB", 0xB2C8, {{1, 0x12345680}}, {}, {{0, 0x80}}, {}},
      {"ADD r0, pc, #8 word-aligns the PC", 0xA002, {}, {}, {{0, (PC & ~3u) + 8}}, {}},
      {"ADD r0, sp, #8", 0xA802, {{13, THUMB_DATA}}, {}, {{0, THUMB_DATA + 8}}, {}},
      {"ADD sp, #16", 0xB004, {{13, THUMB_DATA}}, {}, {{13, THUMB_DATA + 16}}, {}},
      {"SUB sp, #16", 0xB084, {{13, THUMB_DATA}}, {}, {{13, THUMB_DATA - 16}}, {}},
      {"CPS has no effect", 0xB672, {}, {}, {{15, THUMB_NEXT}}, {}},
      {"NOP hint has no effect", 0xBF00, {}, {}, {{15, THUMB_NEXT}}, {}},
  };
  // clang-format on
  for (const StepCase& c : cases) expect_step_case(c, true);
}

// Bit 0 of a BX, BLX or POP target selects the state, and 0 in the field after the flags expects
// ARM; ADD and MOV to pc drop the bit and stay in Thumb. BLX lr must read its target before it
// writes the link, or it would jump to its own return address. The BLX suffix adds 2 * 2 to 0x2002
// and aligns 0x2006 down to 0x2004. Exits expect r15 already at the next halfword, while undefined
// and breakpoint exits report CASE_CODE, the address of the instruction itself.
TEST(Thumb, BranchesAndExits) {
  // One case per entry reads better than one field per line.
  // clang-format off
  const StepCase cases[] = {
      {"ADD pc, r0 stays Thumb and clears bit 0", 0x4487, {{0, 0x101}}, {}, {{15, PC + 0x100}}, {}},
      {"MOV pc, r0 stays Thumb", 0x4687, {{0, 0x2001}}, {}, {{15, 0x2000}}, {}},
      {"BX r0 even enters ARM", 0x4700, {{0, 0x2002}}, {}, {{15, 0x2000}}, {}, "----", nullptr,
       0},
      {"BX r0 odd stays Thumb", 0x4700, {{0, 0x2003}}, {}, {{15, 0x2002}}, {}},
      {"BX pc enters ARM at (address + 4) & ~3", 0x4778, {}, {}, {{15, PC & ~3u}}, {}, "----",
       nullptr, 0},
      {"BLX r1 links the next halfword with bit 0", 0x4788, {{1, 0x2000}}, {},
       {{15, 0x2000}, {14, THUMB_NEXT | 1}}, {}, "----", nullptr, 0},
      {"BLX lr branches to the old lr", 0x47F0, {{14, 0x3001}}, {},
       {{15, 0x3000}, {14, THUMB_NEXT | 1}}, {}},
      {"B back by 4", 0xE7FC, {}, {}, {{15, PC - 8}}, {}},
      {"BEQ taken", 0xD004, {}, {}, {{15, PC + 8}}, {}, "-Z--"},
      {"BEQ not taken", 0xD004, {}, {}, {{15, THUMB_NEXT}}, {}},
      {"BNE backwards", 0xD1FE, {}, {}, {{15, PC - 4}}, {}},
      {"BL prefix adds the upper offset to the PC", 0xF7FF, {{14, 0}}, {},
       {{14, PC - 0x1000}, {15, THUMB_NEXT}}, {}},
      {"BL suffix links with bit 0", 0xF810, {{14, 0x2000}}, {},
       {{15, 0x2020}, {14, THUMB_NEXT | 1}}, {}},
      {"BLX suffix goes to ARM word-aligned", 0xE802, {{14, 0x2002}}, {},
       {{15, 0x2004}, {14, THUMB_NEXT | 1}}, {}, "----", nullptr, 0},
      {"SWI 0x32", 0xDF32, {}, {}, {{15, THUMB_NEXT}}, {}, "----", nullptr, -1,
       CpuExit::supervisor(0x32)},
      {"condition 14 is undefined with the halfword", 0xDE00, {}, {}, {{15, THUMB_NEXT}}, {}, "----",
       nullptr, -1, CpuExit::undefined(CASE_CODE, 0xDE00)},
      {"BKPT 0xAB", 0xBEAB, {}, {}, {{15, THUMB_NEXT}}, {}, "----", nullptr, -1,
       CpuExit::breakpoint(CASE_CODE, 0xAB)},
      {"the REV encoding 10 is undefined", 0xBA88, {{0, 7}}, {}, {{0, 7}}, {}, "----", nullptr,
       -1, CpuExit::undefined(CASE_CODE, 0xBA88)},
      {"an unlisted class 101 encoding is undefined", 0xB100, {}, {}, {{15, THUMB_NEXT}}, {}, "----",
       nullptr, -1, CpuExit::undefined(CASE_CODE, 0xB100)},
  };
  // clang-format on
  for (const StepCase& c : cases) expect_step_case(c, true);
}

// Expected accesses list size, address and value in order, so a right register value reached
// through wrong bus traffic still fails. Memory is little-endian: reading a word at THUMB_DATA + 5
// over 0x44332211 and 0x88776655 takes bytes 22 33 44 55 and gives 0x55443322, with no rotation.
// In LDMIA a base that is also in the list keeps its loaded value, so write-back must not
// overwrite it; STMIA with the base as lowest register stores the old base. An empty list moves
// the base by 16 words, 64 bytes, without a transfer.
TEST(Thumb, LoadsAndStores) {
  // One case per entry reads better than one field per line.
  // clang-format off
  const StepCase cases[] = {
      {"LDR r0, [pc, #8] word-aligns the PC", 0x4802, {}, {{(PC & ~3u) + 8, 0x77}}, {{0, 0x77}},
       {r32((PC & ~3u) + 8, 0x77)}},
      {"LDRSB r0, [r1, r2]", 0x5688, {{1, THUMB_DATA}, {2, 3}}, {{THUMB_DATA, 0x80000000}},
       {{0, 0xFFFFFF80}}, {read_access(1, THUMB_DATA + 3, 0x80)}},
      {"LDRSH r0, [r1, r2] at an odd address", 0x5E88, {{1, THUMB_DATA}, {2, 1}}, {{THUMB_DATA, 0x00FFFF00}},
       {{0, 0xFFFFFFFF}}, {read_access(2, THUMB_DATA + 1, 0xFFFF)}},
      {"LDR r0, [r1, #4] unaligned base reads without rotation", 0x6848, {{1, THUMB_DATA + 1}},
       {{THUMB_DATA + 4, 0x44332211}, {THUMB_DATA + 8, 0x88776655}}, {{0, 0x55443322}},
       {r32(THUMB_DATA + 5, 0x55443322)}},
      {"STRH r0, [r1, #2]", 0x8048, {{0, 0x12345678}, {1, THUMB_DATA}}, {}, {},
       {write_access(2, THUMB_DATA + 2, 0x5678)}},
      {"LDRB r0, [r1, #3]", 0x78C8, {{1, THUMB_DATA}}, {{THUMB_DATA, 0xAB000000}}, {{0, 0xAB}},
       {read_access(1, THUMB_DATA + 3, 0xAB)}},
      {"STR r0, [sp, #4]", 0x9001, {{0, 9}, {13, THUMB_DATA}}, {}, {}, {w32(THUMB_DATA + 4, 9)}},
      {"PUSH {r0, lr}", 0xB501, {{0, 1}, {14, 0xE}, {13, THUMB_DATA + 8}}, {}, {{13, THUMB_DATA}},
       {w32(THUMB_DATA, 1), w32(THUMB_DATA + 4, 0xE)}},
      {"POP {r0, pc} with an odd word stays Thumb", 0xBD01, {{13, THUMB_DATA}},
       {{THUMB_DATA, 1}, {THUMB_DATA + 4, 0x2001}}, {{0, 1}, {13, THUMB_DATA + 8}, {15, 0x2000}},
       {r32(THUMB_DATA, 1), r32(THUMB_DATA + 4, 0x2001)}},
      {"POP {pc} with an even word enters ARM", 0xBD00, {{13, THUMB_DATA}}, {{THUMB_DATA, 0x1000}},
       {{13, THUMB_DATA + 4}, {15, 0x1000}}, {r32(THUMB_DATA, 0x1000)}, "----", nullptr, 0},
      {"LDMIA r0!, {r0, r1} keeps the loaded r0", 0xC803, {{0, THUMB_DATA}}, {{THUMB_DATA, 5}, {THUMB_DATA + 4, 6}},
       {{0, 5}, {1, 6}}, {r32(THUMB_DATA, 5), r32(THUMB_DATA + 4, 6)}},
      {"LDMIA r1!, {r0} writes back", 0xC901, {{1, THUMB_DATA}}, {{THUMB_DATA, 5}}, {{0, 5}, {1, THUMB_DATA + 4}},
       {r32(THUMB_DATA, 5)}},
      {"STMIA r0!, {r0, r1} stores the old r0", 0xC003, {{0, THUMB_DATA}, {1, 6}}, {},
       {{0, THUMB_DATA + 8}}, {w32(THUMB_DATA, THUMB_DATA), w32(THUMB_DATA + 4, 6)}},
      {"LDMIA r3!, {} adds 64 and touches nothing", 0xCB00, {{3, THUMB_DATA}}, {}, {{3, THUMB_DATA + 64}},
       {}},
      {"STMIA r3!, {} adds 64 and touches nothing", 0xC300, {{3, THUMB_DATA}}, {}, {{3, THUMB_DATA + 64}},
       {}},
  };
  // clang-format on
  for (const StepCase& c : cases) expect_step_case(c, true);
}

// BL is two steps: the prefix leaves the upper offset in r14, the suffix branches.
TEST(Thumb, BlPairRunsAsTwoSteps) {
  // One fixture serves both steps, because the suffix depends on the r14 and r15 that the prefix
  // leaves behind.
  StepFixture f{true};
  EXPECT_EQ(f.step(0xF000), CONTINUE);  // BL prefix, upper offset 0
  // With upper offset 0 the prefix stores the plain PC. This is an intermediate value, not yet a
  // return address, so bit 0 is clear.
  EXPECT_EQ(f.cpu.r[14], PC);
  // The prefix must not branch; the suffix runs as an ordinary next instruction.
  EXPECT_EQ(f.cpu.r[15], THUMB_NEXT);
  // The suffix offset counts halfwords: 2 * 2 = 4 is added to the PC value held in r14.
  EXPECT_EQ(f.step(0xF802), CONTINUE);  // BL suffix at THUMB_NEXT, offset 4
  EXPECT_EQ(f.cpu.r[15], PC + 4);
  // The link is taken from the suffix's own address, so the return lands after both halves. A link
  // based on the prefix would return onto the suffix and branch again.
  EXPECT_EQ(f.cpu.r[14], (THUMB_NEXT + 2) | 1);
  // This suffix stays in Thumb, unlike the BLX suffix, which enters ARM.
  EXPECT_EQ(f.cpu.cpsr.t, 1);
}

}  // namespace
}  // namespace velmor::cpu::testing
