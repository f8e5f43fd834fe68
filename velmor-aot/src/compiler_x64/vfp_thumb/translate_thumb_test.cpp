// Thumb functions compiled and run behind the real stubs against the interpreter running the
// same halfwords: the groups' cases, the ways out of a function, what goes to the interpreter,
// and seeded random sequences against the interpreter and the reference CPU.
#include "velmor-aot/src/compiler_x64/vfp_thumb/translate_thumb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velmor-aot/testing/compiler_x64/arm_run_test_support.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::aot::compiler_x64::thumb_translation {
namespace {

using namespace arm_testing;
using castforge::abi::EXIT_NONE;
using castforge::abi::EXIT_SVC;
using castforge::abi::EXIT_UNWIND;
using testing::A;
using testing::C_FLAG;
using testing::DATA;
using testing::OUTSIDE;

// One sequence to run on both sides. Only the name and the halfwords are required: without a flags
// value the nibble starts clear, and without an exit value the run is expected to reach the ending
// SVC.
struct ThumbCase {
  // Borrowed, not copied: a name built at run time must outlive the case.
  const char* name;
  // One halfword per element, although the elements are 32 bits wide.
  std::vector<std::uint32_t> code;
  // Pairs of register number and value, laid over the default start.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers = {};
  // The NZCV nibble: N is 8, Z is 4, C is 2 and V is 1, so 0x3 means C and V set.
  std::uint32_t flags = 0;
  std::uint32_t exit = EXIT_SVC;
  std::vector<std::uint32_t> literals = {};
};

Start thumb_start(const ThumbCase& c) {
  // The default start is shared with the ARM tests, so the Thumb state has to be set here. The
  // overrides are written in order, so the last pair for a register wins.
  Start start = default_start();
  start.thumb = 1;
  for (const auto& [reg, value] : c.registers) start.r[reg] = value;
  start.flags = c.flags;
  return start;
}

// Both sides from the case's start: the same end, the expected exit, no interpreter call.
End expect_thumb_case(const ThumbCase& c) {
  SCOPED_TRACE(c.name);
  const Start start = thumb_start(c);
  // The interpreter's end is the expected value; no case spells out its own results.
  const End want = run_interpreted(c.code, c.literals, start);
  End got = run_compiled(c.code, c.literals, start);
  EXPECT_EQ(differences(want, got), "");
  // Both sides could agree on the wrong way out, so the exit is also checked against the case.
  EXPECT_EQ(got.exit, c.exit);
  // An instruction handed to the fallback would compare the interpreter with itself and prove
  // nothing about the translation.
  EXPECT_TRUE(got.interpreted.empty());
  return got;
}

void expect_thumb_cases(const std::vector<ThumbCase>& cases) {
  for (const ThumbCase& c : cases) (void)expect_thumb_case(c);
}

TEST(ThumbTranslation, ShiftsAddsAndImmediatesMatchTheInterpreter) {
  // A shift immediate of 0 means 32 for LSRS and ASRS but no shift for LSLS, hence the separate
  // cases. For the carry, 0x07E8 is LSLS r0, r5, #31: with r5 = 2 the result is 0 and C is the
  // last bit shifted out, bit 32 - 31 = 1 of r5, which is set.
  expect_thumb_cases({
      {"LSLS r0, r1, #0 keeps C and V, sets N and Z", {0x0008}, {}, 0x3},
      {"LSLS #0 of zero sets Z", {0x0000}, {}, 0x3},
      {"LSRS r0, r4, #0 shifts by 32: 0, C = bit 31", {0x0820}},
      {"LSRS #0 with bit 31 clear clears C", {0x0828}, {}, C_FLAG},
      {"ASRS r0, r4, #0 and r0, r5, #0 by 32", {0x1020, 0x1029}},
      {"LSLS #1, LSRS #31, ASRS #31 and #1", {0x0068, 0x0FE9, 0x17F2, 0x1073}},
      {"LSLS #31 takes C from bit 1", {0x07E8}, {{5, 0x00000002}}},
      {"ADDS and SUBS of registers", {0x1888, 0x1A88, 0x1AD3}},
      {"ADDS #0 clears C and V", {0x1C08}, {}, 0xF},
      {"SUBS #7 borrows", {0x1FDB}, {{3, 3}}},
      {"MOVS #0, CMP #255, ADDS #1 overflows, SUBS #1", {0x2000, 0x2AFF, 0x3301, 0x3C01}},
  });
}

// Every register operation on two pairs of registers with every flag nibble that matters.
TEST(ThumbTranslation, RegisterOperationsMatchTheInterpreter) {
  for (std::uint32_t op = 0; op < 16; ++op) {
    // Rd sits in bits 0-2 and Rm in bits 3-5. The last pair names r4 twice, which catches a
    // translation that overwrites one operand before reading the other. Op 5 with the first pair
    // gives 0x4000 | 0x140 | 0x35 = 0x4175, ADCS r5, r6.
    for (const std::uint32_t pair : {5u << 0 | 6u << 3, 2u << 0 | 7u << 3, 4u | 4u << 3}) {
      // None set, C and V set, then N and Z set: this shows both flags that must survive an
      // operation and flags that it must replace.
      for (const std::uint32_t flags : {0x0u, 0x3u, 0xCu}) {
        // A named string, because the case keeps only the pointer from c_str() and reads it during
        // the call.
        const std::string name = "op " + std::to_string(op) + " pair " + std::to_string(pair) +
                                 " flags " + std::to_string(flags);
        (void)expect_thumb_case({name.c_str(), {0x4000 | op << 6 | pair}, {}, flags});
      }
    }
  }
  // C acts as "no borrow": 9 - 4 gives 5 with C set and 4 with C clear. A shift by a register may
  // reach 32 or more: LSRS r5, r1 with r1 = 32 and r5 = 0x80000001 leaves 0 and puts bit 31 into
  // C.
  expect_thumb_cases({
      {"SBCS r0, r1 with C set subtracts no more", {0x4188}, {{0, 9}, {1, 4}}, C_FLAG},
      {"SBCS r0, r1 with C clear subtracts one more", {0x4188}, {{0, 9}, {1, 4}}},
      {"NEGS r2, r0 of 0 sets Z and C", {0x4242}},
      {"NEGS of 0x80000000 overflows", {0x4262}},
      {"MULS keeps C and V", {0x4368}, {}, 0x3},
      {"shifts by r1 = 0, 32 and 33",
       {0x40CD, 0x408E, 0x4117},
       {{1, 32}, {5, 0x80000001}, {6, 3}},
       C_FLAG},
      {"a shift by 0 keeps C", {0x41CD}, {{1, 0}}, C_FLAG},
  });
}

TEST(ThumbTranslation, HighRegistersMatchTheInterpreter) {
  // Writes to pc split by exit: a jump outside the function unwinds, while a branch through r14
  // counts as a return and ends with EXIT_NONE. ADD pc and MOV pc set bit 0 of the target, so even
  // and odd values of r1 both land on OUTSIDE in Thumb state; BX and BLX take the state from that
  // bit. BLX lr needs its target read before r14 is overwritten with the return address.
  expect_thumb_cases({
      {"ADD r8, r1 and ADD r1, r8 leave the flags", {0x4488, 0x4441}, {}, 0xF},
      {"MOV r9, pc reads the address + 4; ADD r0, pc", {0x46F9, 0x4478}},
      {"CMP r8, r2 and CMP r2, r8", {0x4590, 0x4542}},
      {"MOV r10, r11 and MOV r3, r12", {0x46DA, 0x4663}},
      {"ADD pc, r1 with r1 even stays in Thumb state",
       {0x448F},
       {{1, OUTSIDE - (A + 4)}},
       0,
       EXIT_UNWIND},
      {"ADD pc, r1 with r1 odd", {0x448F}, {{1, OUTSIDE - (A + 4) + 1}}, 0, EXIT_UNWIND},
      {"MOV pc, r1 with r1 even stays in Thumb state", {0x468F}, {{1, OUTSIDE}}, 0, EXIT_UNWIND},
      {"BX r1 with r1 even switches to ARM", {0x4708}, {{1, OUTSIDE}}, 0, EXIT_UNWIND},
      {"BX r1 with r1 odd stays", {0x4708}, {{1, OUTSIDE | 1}}, 0, EXIT_UNWIND},
      {"BX pc continues in ARM state at the address + 4", {0x4778}, {}, 0, EXIT_UNWIND},
      {"MOV pc, lr returns, in Thumb state", {0x46F7}, {{14, OUTSIDE}}, 0, EXIT_NONE},
      {"BX lr returns to ARM", {0x4770}, {{14, OUTSIDE}}, 0, EXIT_NONE},
      {"BX lr returns to Thumb", {0x4770}, {{14, OUTSIDE | 1}}, 0, EXIT_NONE},
      {"BLX r1 sets r14 to the address + 3", {0x4788}, {{1, OUTSIDE | 1}}, 0, EXIT_UNWIND},
      {"BLX lr calls the old lr", {0x47F0}, {{14, OUTSIDE}}, 0, EXIT_UNWIND},
  });
}

TEST(ThumbTranslation, BlxPastTheDepthLimitLeavesInsteadOfCalling) {
  Start start = default_start();
  start.thumb = 1;
  start.r[1] = OUTSIDE;
  // Already at the limit, so the first call is the one refused.
  start.depth = castforge::abi::KESTLE_DEPTH_LIMIT;
  // After the BLX comes MOVS r0, #7, a marker that would show in r0 if execution went on.
  const End got = run_compiled({0x4788, 0x2007}, {}, start);
  EXPECT_EQ(got.exit, EXIT_UNWIND);
  // r14 is written before the depth check, so it holds the return address (A + 2) | 1 even though
  // the call was not made.
  EXPECT_EQ(got.r[14], A + 3);
  EXPECT_EQ(got.r[15], OUTSIDE);
  // OUTSIDE has bit 0 clear, so the refused BLX has still switched to ARM state.
  EXPECT_EQ(got.thumb, 0);
  EXPECT_EQ(got.r[0], 0u) << "nothing after the BLX ran";
}

TEST(ThumbTranslation, LoadsAndStoresMatchTheInterpreter) {
  std::vector<ThumbCase> cases;
  // Register offsets: STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH at r0 + r1.
  for (std::uint32_t op = 0; op < 8; ++op) {
    // Operations 0 to 2 store r5; the others load into r2, leaving the base r0 and the offset r1
    // intact.
    const std::uint32_t rd = op < 3 ? 5 : 2;
    // Op 5 gives 0x5000 | 0xA00 | 0x40 | 2 = 0x5A42, LDRH r2, [r0, r1].
    cases.push_back({"a register offset", {0x5000 | op << 9 | 1 << 6 | rd}, {{0, DATA + 0xFFE}}});
  }
  // The pc-relative pair shows the word alignment: at A the base is A + 4, at A + 2 it is (A + 6)
  // & ~3 = A + 4 again, so both ADDs give A + 12. The block transfers cover an empty list, a base
  // inside its own list, and runs of words over a page end.
  const std::vector<ThumbCase> more = {
      {"word, byte and halfword immediates",
       {0x6045, 0x6842, 0x7045, 0x7FC3, 0x8045, 0x8FC4, 0x6FC6},
       {{0, DATA + 0x100}}},
      {"a word at a page end and across it", {0x6FC2, 0x6FC3}, {{0, DATA + 0xF84}}},
      {"stack-relative words", {0x9502, 0x9B02, 0x9CFF}},
      {"ADD r0, pc, #8 at the address and at the address + 2", {0xA002, 0xA102}},
      {"ADD r1, sp, #16 and #0", {0xA904, 0xAA00}},
      {"ADD sp, #16, SUB sp, #508, SUB sp, #0", {0xB004, 0xB0FF, 0xB080}},
      {"sign and zero extensions", {0xB228, 0xB271, 0xB2BA, 0xB2FB}, {{7, 0x89AB80F0}}},
      {"REV, REV16 and REVSH", {0xBA28, 0xBA71, 0xBAFA}, {{7, 0x89AB80F0}}},
      {"CPS, SETEND LE and the hint space emit nothing", {0xB662, 0xB650, 0xBF00, 0xBF10, 0xBFFF}},
      {"PUSH {r0-r7, lr} and POP {r0-r3}", {0xB5FF, 0xBC0F}},
      {"PUSH {r4, lr}, POP {r4, pc} with an even lr returns in ARM state",
       {0xB510, 0xBD10},
       {{14, OUTSIDE | 2}},
       0,
       EXIT_NONE},
      {"POP {pc} with an odd word stays in Thumb state",
       {0xB500, 0xBD00},
       {{14, OUTSIDE | 1}},
       0,
       EXIT_NONE},
      {"LDMIA r0!, {} adds 64 and moves nothing", {0xC800}, {{0, DATA}}},
      {"STMIA r0!, {r0, r1} stores the old r0 and writes back", {0xC003}, {{0, DATA + 0x40}}},
      {"LDMIA r1!, {r1, r2} keeps the loaded r1", {0xC906}, {{1, DATA + 0x40}}},
      {"LDMIA r2!, {r0, r1} writes back", {0xCA03}, {{2, DATA + 0x40}}},
      {"STMIA over a page end", {0xC0FF}, {{0, DATA + 0xFF0}}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expect_thumb_cases(cases);
}

TEST(ThumbTranslation, LiteralsFoldOnlyInsideTheText) {
  // At A + 2, LDR r0, [pc, #4] reads ((A + 6) & ~3) + 4 = A + 8: the first literal.
  const std::vector<std::uint32_t> code = {0x46C0, 0x4801, 0x4AFF};
  const std::vector<std::uint32_t> literals = {0xCAFEF00D};
  Start start = default_start();
  start.thumb = 1;
  const End want = run_interpreted(code, literals, start);
  // Folding must not change the result, only whether the literal's bytes are recorded as a range
  // the code was built from.
  for (const bool fold : {true, false}) {
    SCOPED_TRACE(fold);
    const End got = run_compiled(code, literals, start, fold);
    EXPECT_EQ(differences(want, got), "");
    EXPECT_EQ(got.r[0], 0xCAFEF00Du);
    const auto literal =
        std::find_if(got.ranges.begin(), got.ranges.end(),
                     [](const discover::CodeRange& r) { return r.start == A + 8; });
    EXPECT_EQ(literal != got.ranges.end(), fold);
    if (literal != got.ranges.end()) {
      // One word long, the size of the load.
      EXPECT_EQ(literal->end, A + 12);
    }
    // One range is there in both runs. The last load, at A + 4, reads A + 8 + 1020 = A + 1028,
    // past the text, so it adds none even when folding is on.
    EXPECT_EQ(got.ranges.size(), fold ? 2u : 1u) << "nothing for the literal past the text";
  }
}

TEST(ThumbTranslation, BranchesMatchTheInterpreter) {
  // BEQ and BNE to A + 0x100, outside the function: a skip over a jump through the dispatcher.
  for (const std::uint32_t flags : {0x0u, 0x4u}) {
    // The offset 0x7E counts halfwords: A + 4 + 0xFC = A + 0x100. A taken branch unwinds;
    // otherwise MOVS r0, #1 runs and the sequence reaches the SVC. BGT needs Z clear and N equal
    // to V, so the nibble 0 takes it and 4 does not.
    expect_thumb_cases({
        {"BEQ out", {0xD07E, 0x2001}, {}, flags, flags != 0 ? EXIT_UNWIND : EXIT_SVC},
        {"BNE out", {0xD17E, 0x2001}, {}, flags, flags == 0 ? EXIT_UNWIND : EXIT_SVC},
        {"BGT out", {0xDC7E, 0x2001}, {}, flags, flags == 0 ? EXIT_UNWIND : EXIT_SVC},
    });
  }
  // OUTSIDE = A + 4 + 0x1FFFFC: first half 0xF1FF, second 0x7FE.
  const End bl = expect_thumb_case({"BL", {0xF1FF, 0xFFFE}, {}, 0, EXIT_UNWIND});
  // The pair is four bytes long, so the return address is A + 4 with the Thumb bit set. Its offset
  // is (0x1FF << 12) + (0x7FE << 1) = 0x1FF000 + 0xFFC = 0x1FFFFC.
  EXPECT_EQ(bl.r[14], A + 5);
  const End blx = expect_thumb_case({"BLX to ARM", {0xF1FF, 0xEFFE}, {}, 0, EXIT_UNWIND});
  EXPECT_EQ(blx.thumb, 0);
  (void)expect_thumb_case({"B out", {0xE07E, 0x2001}, {}, 0, EXIT_UNWIND});
}

TEST(ThumbTranslation, SupervisorCallsResumeAtTheNextInstruction) {
  Start start = default_start();
  start.thumb = 1;
  // Condition 15 in the conditional branch group encodes SVC, and the low byte is its number, here
  // 5.
  const End got = run_compiled({0xDF05, 0x2001}, {}, start);
  EXPECT_EQ(got.exit, EXIT_SVC);
  EXPECT_EQ(got.svc, 5u);
  // The exit leaves r15 at the instruction after the SVC, from which the guest resumes.
  EXPECT_EQ(got.r[15], A + 2);
  EXPECT_EQ(got.r[0], 0u);
}

TEST(ThumbTranslation, WhatHasNoTranslationRunsInTheInterpreter) {
  const std::vector<std::vector<std::uint32_t>> interpreted = {
      {0xB400},          // PUSH {}
      {0xBC00},          // POP {}
      {0xDE00},          // condition 14
      {0xBE00},          // BKPT
      {0xBAA8},          // the byte reversal left undefined
      {0xB100},          // 0001 in the miscellaneous group
      {0xF000, 0x2001},  // a first half without its second half
      {0xF800},          // a lone second half
      {0xE800},          // a lone BLX second half
  };
  for (const std::vector<std::uint32_t>& code : interpreted) {
    SCOPED_TRACE(code[0]);
    Start start = default_start();
    start.thumb = 1;
    const End got = run_compiled(code, {}, start);
    // Exactly one entry: after the lone first half 0xF000, the halfword 0x2001 is translated as an
    // instruction of its own and not swallowed as a second half.
    EXPECT_EQ(got.interpreted, std::vector<std::uint32_t>{code[0]});
    // The fallback lets execution fall through, so the sequence still reaches its end.
    EXPECT_EQ(got.exit, EXIT_SVC);
  }
}

// Random Thumb instructions on r0-r5 over the bases r6 (loads and stores), r7 (a word-aligned
// register offset) and sp (PUSH and POP): no branches, no writes of r6, r7 or sp but through
// their own transfers.
std::uint32_t random_thumb(cpu::testing::Rng& rng) {
  // Destinations stay in r0-r5, which keeps the bases r6 and r7 intact; sources may be any of
  // r0-r7.
  const std::uint32_t rd = rng.below(6);
  const std::uint32_t rs = rng.below(8);
  switch (rng.below(12)) {
    case 0:
      // Three shift kinds only: the value 3 in bits 11-12 is the add and subtract form, drawn by
      // the next case.
      return rng.below(3) << 11 | rng.below(32) << 6 | rs << 3 | rd;
    case 1:
      return 0x1800 | rng.below(4) << 9 | rng.below(8) << 6 | rs << 3 | rd;
    case 2:
      return 0x2000 | rng.below(4) << 11 | rd << 8 | rng.below(256);
    case 3:
    // Two labels make the register operations twice as likely.
    case 4:
      return 0x4000 | rng.below(16) << 6 | rs << 3 | rd;
    case 5: {
      // ADD, CMP or MOV of any registers but sp and pc, into r0-r5 or r8-r12.
      const std::uint32_t d = rng.chance(1, 2) ? rd : 8 + rng.below(5);
      std::uint32_t m = rng.below(13);
      if (m == 6 || m == 7) m = 8;
      // Bits 8-9 stop at 2, since 3 would be BX or BLX. The top bit of d goes to bit 7: d = 9
      // gives 0x80 | 1.
      return 0x4400 | rng.below(3) << 8 | (d & 8) << 4 | m << 3 | (d & 7);
    }
    case 6:
      // The address is r6 + r7, both multiples of 4 from the start, so every access size is
      // aligned.
      return 0x5000 | rng.below(8) << 9 | 7 << 6 | 6 << 3 | rd;
    case 7:
      return (0x6000 | rng.below(4) << 11 | rng.below(32) << 6 | 6 << 3 | rd);
    case 8:
      return 0x8000 | rng.below(2) << 11 | rng.below(32) << 6 | 6 << 3 | rd;
    case 9:
      return rng.chance(1, 2) ? 0x9000 | rng.below(2) << 11 | rd << 8 | rng.below(256)
                              : 0xA000 | rng.below(2) << 11 | rd << 8 | rng.below(256);
    case 10: {
      static constexpr std::uint32_t MISC[] = {0xB200, 0xBA00};
      const std::uint32_t kind = rng.below(4);
      const std::uint32_t base = MISC[rng.below(2)];
      // Kind 2 under 0xBA00 is undefined and would go to the interpreter, so it becomes 3, REVSH.
      return base | (base == 0xBA00 && kind == 2 ? 3 : kind) << 6 | rs << 3 | rd;
    }
    default: {
      // A PUSH of r0-r5 (with lr now and then) or a POP into r0-r5; LDMIA and STMIA at r6!.
      const std::uint32_t list = rng.below(63) + 1;
      // The list is never empty and covers bits 0-5 only, so r6 is never in its own transfer's
      // list and stays a usable base.
      switch (rng.below(3)) {
        case 0:
          return 0xB400 | rng.below(2) << 8 | list;
        case 1:
          // Bit 8 stays clear: with it the POP would load pc and leave the sequence.
          return 0xBC00 | list;
        default:
          return 0xC000 | rng.below(2) << 11 | 6 << 8 | list;
      }
    }
  }
}

Start random_thumb_start(cpu::testing::Rng& rng) {
  Start start;
  start.thumb = 1;
  for (std::uint32_t i = 0; i < 6; ++i) start.r[i] = rng.interesting_u32();
  for (std::uint32_t i = 8; i < 13; ++i) start.r[i] = rng.interesting_u32();
  // At most DATA + 0x8FC. Each block transfer adds up to 24 bytes, so 24 of them end no higher
  // than DATA + 0xB3C, well below the stack.
  start.r[6] = DATA + 0x800 + 4 * rng.below(0x40);
  start.r[7] = 4 * rng.below(0x40);
  // Room both ways: 24 pushes of seven words go down to DATA + 0x1560, and pops with the largest
  // sp offset stay below DATA + 0x1E40.
  start.r[13] = DATA + 0x1800;
  start.r[14] = OUTSIDE;
  start.flags = rng.below(16);
  return start;
}

TEST(ThumbTranslation, RandomSequencesMatchTheInterpreter) {
  // A fixed seed, so a failing sequence number names the same code and start on the next run.
  cpu::testing::Rng rng(0x7B);
  for (int sequence = 0; sequence < 300; ++sequence) {
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 24; ++i) code.push_back(random_thumb(rng));
    const Start start = random_thumb_start(rng);
    SCOPED_TRACE(sequence);
    const End want = run_interpreted(code, {}, start);
    const End got = run_compiled(code, {}, start);
    // Fatal, so the first sequence that differs ends the test.
    ASSERT_EQ(differences(want, got), "");
    EXPECT_TRUE(got.interpreted.empty());
  }
}

TEST(ThumbTranslation, RandomSequencesMatchTheReferenceCpu) {
  cpu::testing::Rng rng(0x7C);
  for (int sequence = 0; sequence < 150; ++sequence) {
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 24; ++i) code.push_back(random_thumb(rng));
    const Start start = random_thumb_start(rng);
    SCOPED_TRACE(sequence);
    // Not const: its r15 is replaced before the comparison.
    End want = run_reference(code, start);
    const End got = run_compiled(code, {}, start);
    want.r[15] = got.r[15];  // the reference stops before the SVC
    ASSERT_EQ(differences(want, got), "");
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64::thumb_translation
