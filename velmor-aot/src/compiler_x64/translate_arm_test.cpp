// ARM data processing, single transfers and block transfers: small functions compiled, run
// behind the real stubs and compared with the interpreter running the same words, state,
// flags and memory after every run.
#include "velmor-aot/src/compiler_x64/translate_arm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "velmor-aot/testing/compiler_x64/arm_run_test_support.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::aot::compiler_x64::arm_translation {
namespace {

using namespace arm_testing;
using testing::A;
using testing::C_FLAG;
using testing::DATA;
using testing::HOST;
using testing::HOST_PAGE;
using testing::MemoryView;
using testing::NO_EXIT;
using testing::OUTSIDE;
using testing::Ram;
using testing::SIZE;
using testing::SVC0;

// Each case gives a name, the instruction words, starting registers, starting flags, the expected
// exit and the expected number of host accesses; trailing fields may be left out. The flags are
// four bits with N as 8, Z as 4, C as 2 and V as 1, so 0xF starts with all set.
TEST(ArmTranslation, DataProcessingMatchesTheInterpreter) {
  using castforge::abi::EXIT_NONE;
  using castforge::abi::EXIT_UNWIND;
  // Many cases sit on the edges of the shifter. An immediate LSR or ASR amount of 0 encodes a
  // shift by 32, and an immediate ROR of 0 encodes RRX. Register shifts use the amounts 0, 32, 33
  // and 36, where the carry and the result follow separate rules.
  const std::vector<Case> cases = {
      {"ADDS to zero: Z C", {0xE0910002}, {{1, 0xFFFFFFFF}, {2, 1}}},
      {"SUBS of equal operands: Z C", {0xE0510001}},
      {"CMP 0, 1: N, no C", {0xE1530004}, {{3, 0}, {4, 1}}, 0xF},
      {"ADCS overflows with the carry in", {0xE0B10002}, {{1, 0x7FFFFFFF}, {2, 0}}, C_FLAG},
      {"SBC with C set subtracts no more", {0xE0C10002}, {}, C_FLAG},
      {"SBC with C clear subtracts one more", {0xE0C10002}},
      {"SBCS and RSCS with either carry", {0xE0D10002, 0xE0F30004, 0xE0D50006}, {}, C_FLAG},
      {"RSC r0, r1, r2", {0xE0E10002}, {{1, 5}, {2, 3}}},
      {"RSBS r0, r1, #0 and CMN", {0xE2710000, 0xE1710002}, {{1, 0x80000000}}},
      {"MOVS LSL #1 sets C from bit 31 and keeps V", {0xE1B00082}, {{2, 0x80000001}}, 1},
      {"MOVS r0, r2 keeps C and V", {0xE1B00002}, {{2, 0}}, 0x3},
      {"MOVS LSR #32 and ASR #32", {0xE1B00022, 0xE1B01042}, {{2, 0x80000001}}},
      {"MOVS RRX takes the old C", {0xE1B00062}, {{2, 0x00000003}}, C_FLAG},
      {"MOVS ROR #4 and LSR #1", {0xE1B00262, 0xE1B010A2}, {{2, 0x0000000F}}},
      {"MOVS of a rotated immediate sets C", {0xE3B00102}},
      {"ANDS without a rotation keeps C", {0xE2110005}, {}, C_FLAG},
      {"MOVS LSL r3 by 0 keeps C", {0xE1B00312}, {{3, 0x100}}, C_FLAG},
      {"MOVS LSL r3 by 32: bit 0 into C", {0xE1B00312}, {{2, 0x80000001}, {3, 32}}},
      {"MOVS LSL r3 by 33: all zero", {0xE1B00312}, {{2, 0xFFFFFFFF}, {3, 33}}, C_FLAG},
      {"LSR, ASR and ROR by a register",
       {0xE1B00332, 0xE1B01352, 0xE1B04372},
       {{2, 0x80000010}, {3, 36}}},
      {"ADD r0, pc, #8 reads A + 16", {0xE28F0008}},
      {"ADD r0, pc, r1, LSL r2 reads A + 12", {0xE08F0211}, {{1, 1}, {2, 0}}},
      {"TEQ and TST change only N and Z (and C when shifted)", {0xE1310002, 0xE11100A2}, {}, 0x3},
      {"the logical operations with S",
       {0xE0110002, 0xE0310002, 0xE1910002, 0xE1D10002, 0xE1F00001, 0xE2300001}},
      {"the arithmetic operations without S leave the flags",
       {0xE0410002, 0xE0610002, 0xE0810002, 0xE0A10002},
       {},
       0xF},
      {"MOV pc, lr takes the return path", {0xE1A0F00E}, {{14, OUTSIDE | 3}}, 0, EXIT_NONE},
      {"ADD pc, r1, #0 with r1 odd dispatches in ARM state",
       {0xE281F000},
       {{1, OUTSIDE | 1}},
       0,
       EXIT_UNWIND},
      {"a conditional ALU op in the middle", {0x03A00001, 0x13A00002, 0xE3A01003}, {}, 0x4},
  };
  expect_cases_match(cases);
}

// The words are SUBS pc, lr, #4; MOVS pc, lr; a CP15 instruction-cache operation; a load multiple
// with the S bit; one with an empty list; one with r15 as base; and a post-indexed load with r15
// as base and the W bit set.
TEST(ArmTranslation, ExceptionReturnsAndOtherCoprocessorsAreInterpreted) {
  for (const std::uint32_t word : {0xE25EF004u, 0xE1B0F00Eu, 0xEE070F15u, 0xE8D10006u, 0xE8910000u,
                                   0xE89F0006u, 0xE4BF1004u}) {
    SCOPED_TRACE(word);
    const End got = run_compiled({word}, {}, default_start());
    // The fallback must be reached exactly once, with the unchanged word, and the run must still
    // arrive at the closing SVC.
    EXPECT_EQ(got.interpreted, std::vector<std::uint32_t>{word});
    EXPECT_EQ(got.exit, castforge::abi::EXIT_SVC);
  }
}

TEST(ArmTranslation, SingleTransfersMatchTheInterpreter) {
  using castforge::abi::EXIT_NONE;
  using castforge::abi::EXIT_UNWIND;
  // In the RRX case with C set, 0x10 becomes the offset 0x80000008. The base was lowered by
  // 0x80000000, so the sum wraps round to DATA + 0x108. In the case after it, LSR #32 gives offset
  // 0 and ASR #32 of 0x80000000 gives -1, so the second load reads the unaligned word at DATA +
  // 0xFF.
  const std::vector<Case> cases = {
      {"a word at page offset 0xFFC is inline", {0xE5950FFC}, {{5, DATA}}},
      {"a word at 0xFFD crosses into a mapped page: the stub",
       {0xE5950FFC},
       {{5, DATA + 1}},
       0,
       castforge::abi::EXIT_SVC,
       1},
      {"a byte at 0xFFF is inline", {0xE5D50FFF}, {{5, DATA}}},
      {"a store at 0xFFD takes the stub",
       {0xE5850FFC},
       {{5, DATA + 1}},
       0,
       castforge::abi::EXIT_SVC,
       1},
      {"a page without a host pointer",
       {0xE5950000, 0xE5C51003},
       {{5, HOST_PAGE + 4}},
       0,
       castforge::abi::EXIT_SVC,
       2},
      // cmp r0, r0; ldrsbeq r1, [r5]; ldrshne r2, [r5, #2]; ldrsheq r3, [r5, #2];
      // add r4, r1, r3; strbeq r4, [r5, #3]: the stub's sign-extended results used after.
      {"conditional sign-extending loads and a store on the host page",
       {0xE1500000, 0x01D510D0, 0x11D520F2, 0x01D530F2, 0xE0814003, 0x05C54003},
       {{5, HOST_PAGE + 8}},
       0,
       castforge::abi::EXIT_SVC,
       3},
      {"LDR r1, [r1, #4]! keeps the loaded value", {0xE5B11004}, {{1, DATA}}},
      {"STR r1, [r1, #4]! stores the old r1", {0xE5A11004}, {{1, DATA}}},
      {"post-indexed loads and stores",
       {0xE4910004, 0xE4010008, 0xE4D12001, 0xE4C13FFF},
       {{1, DATA + 0x100}}},
      {"register offsets, pre and post, up and down",
       {0xE7910102, 0xE7310102, 0xE6910182, 0xE7D10002, 0xE6C10182},
       {{1, DATA + 0x800}, {2, 0x10}}},
      {"RRX of the offset with C clear", {0xE7912063}, {{1, DATA + 0x100}, {3, 0x10}}},
      {"RRX of the offset with C set",
       {0xE7912063},
       {{1, DATA + 0x100 - 0x80000000}, {3, 0x10}},
       C_FLAG},
      {"LSR #32 and ASR #32 offsets",
       {0xE7912023, 0xE7914043},
       {{1, DATA + 0x100}, {3, 0x80000000}}},
      {"STR r15 stores A + 12", {0xE58AF000}, {{10, DATA}}},
      // mov r0, #OUTSIDE; orr r0, r0, #1; str r0, [base]; then the load of r15.
      {"LDR r15, [r13], #4 returns, Thumb from bit 0",
       {0xE3A00603, 0xE3800001, 0xE58D0000, 0xE49DF004},
       {},
       0,
       EXIT_NONE},
      {"LDR r15, [r1] dispatches, Thumb from bit 0",
       {0xE3A00603, 0xE3800001, 0xE5810000, 0xE591F000},
       {{1, DATA + 0x40}},
       0,
       EXIT_UNWIND},
  };
  expect_cases_match(cases);
}

TEST(ArmTranslation, LiteralsInTheTextFoldWhenAsked) {
  // ldr r1, [pc, #8] finds the word 16 bytes into the text; ldrb r2, [pc, #5] a byte of it;
  // ldr r3, [pc, #0x100] lies past the text's end.
  const std::vector<std::uint32_t> code = {0xE59F1008, 0xE5DF2005, 0xE59F3100};
  const std::vector<std::uint32_t> literals = {0xCAFEF00D};
  // One interpreted run serves as the reference for both settings, as folding must not change any
  // result.
  const End want = run_interpreted(code, literals, default_start());
  for (const bool fold : {true, false}) {
    SCOPED_TRACE(fold);
    const End got = run_compiled(code, literals, default_start(), fold);
    EXPECT_EQ(differences(want, got), "");
    EXPECT_EQ(got.r[1], 0xCAFEF00Du);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (const discover::CodeRange& r : got.ranges) ranges.emplace_back(r.start, r.end);
    // The first load sits at A and reads pc as A + 8, so its literal is at A + 16, behind three
    // instructions and the SVC. The byte load at A + 4 reaches A + 12 + 5, which is A + 17.
    const bool has_word = std::count(ranges.begin(), ranges.end(), std::pair{A + 16, A + 20}) == 1;
    const bool has_byte = std::count(ranges.begin(), ranges.end(), std::pair{A + 17, A + 18}) == 1;
    EXPECT_EQ(has_word, fold);
    EXPECT_EQ(has_byte, fold);
    // One range is there in either setting, and folding adds one for the word and one for the
    // byte. The third load points at A + 0x110, outside the text, so it must not add a range.
    EXPECT_EQ(ranges.size(), fold ? 3u : 1u) << "nothing for the literal past the end";
  }
}

TEST(ArmTranslation, BlockTransfersMatchTheInterpreter) {
  using castforge::abi::EXIT_NONE;
  using castforge::abi::EXIT_SVC;
  using castforge::abi::EXIT_UNWIND;
  // Start of the last page before the host's page. Two words at its offset 0xFF8 still fit, while
  // at 0xFFC the second word of the load and of the store each reach the host, which makes the 2
  // accesses expected below.
  const std::uint32_t last_mapped = HOST_PAGE - 0x1000;
  // For two registers and a base of DATA + 0x100, the four starts are 0xF8 (decrement before),
  // 0xFC (decrement after), 0x104 (increment before) and 0x100 (increment after). The base-in-list
  // cases depend on order: a stored base keeps its old value only when it is the lowest register
  // in the list.
  const std::vector<Case> cases = {
      {"LDMIA r1!, {r1, r2} does not write back", {0xE8B10006}, {{1, DATA + 0x100}}},
      {"STMIA r2!, {r1, r2} stores the new base", {0xE8A20006}, {{2, DATA + 0x100}}},
      {"STMIA r1!, {r1, r2} stores the old base", {0xE8A10006}, {{1, DATA + 0x100}}},
      {"the four starts", {0xE911000C, 0xE811000C, 0xE991000C, 0xE891000C}, {{1, DATA + 0x100}}},
      {"the four starts with writeback",
       {0xE9A1000C, 0xE821000C, 0xE9B1000C, 0xE8B1000C},
       {{1, DATA + 0x100}}},
      {"a push and a pop", {0xE92D400F, 0xE3A00000, 0xE8BD000F}},
      {"one register", {0xE8A10008, 0xE9310010}, {{1, DATA + 0x100}}},
      {"STM with r15 stores A + 12", {0xE88A8001}, {{10, DATA}}},
      {"a list at 0xFF8 is one page", {0xE891000C, 0xE881000C}, {{1, last_mapped + 0xFF8}}},
      {"a list at 0xFFC crosses into the host page: one word each",
       {0xE891000C, 0xE881000C},
       {{1, last_mapped + 0xFFC}},
       0,
       EXIT_SVC,
       2},
      {"a list on the host page", {0xE891000E}, {{1, HOST_PAGE}}, 0, EXIT_SVC, 3},
      // mov r0, #OUTSIDE; orr r0, r0, #1; str r0, [r13, #4] or [r1, #8]; then the load.
      {"LDMIA r13!, {r4, r15} returns",
       {0xE3A00603, 0xE3800001, 0xE58D0004, 0xE8BD8010},
       {},
       0,
       EXIT_NONE},
      {"LDMIA r1, {r1, r2, r15} dispatches with thumb from bit 0",
       {0xE3A00603, 0xE3800001, 0xE5810008, 0xE8918006},
       {{1, DATA + 0x100}},
       0,
       EXIT_UNWIND},
  };
  expect_cases_match(cases);
}

// Random ALU operations and transfers on r0-r7 over three bases: r8 fixed, r9 written back,
// r11 for the block transfers, r10 a small register offset.
std::uint32_t random_instruction(cpu::testing::Rng& rng, bool for_reference = false) {
  // For the reference CPU: word offsets aligned (its unaligned words differ) and the
  // should-be-zero register fields zero (it rejects the others), and no r15 beside a shift by a
  // register (it reads the address + 8 there, the core the address + 12).
  const std::uint32_t word_mask = for_reference ? 0xFFFFFFFC : 0xFFFFFFFF;
  // Destinations stay within r0-r7, so no result overwrites a base register, the stack pointer or
  // r15, and the sequence runs straight through.
  const std::uint32_t rd = rng.below(8) << 12;
  // One time in eight the first operand is r15, which makes the pc value visible in results.
  const std::uint32_t rn = (rng.chance(1, 8) ? 15 : rng.below(8)) << 16;
  // Half of the draws are data processing. The rest are split evenly between immediate offsets,
  // writeback or register offsets, and block transfers.
  switch (rng.below(6)) {
    case 0:
    case 1:
    case 2: {
      const std::uint32_t op = rng.below(16);
      const bool compare = op >= 8 && op <= 11;
      // Opcodes 8-11 are comparisons only with S set; without it the same bits encode the status
      // instructions, so S is forced for them.
      const std::uint32_t s = (compare || rng.chance(1, 2)) ? 1u << 20 : 0;
      std::uint32_t operand = 0;
      switch (rng.below(3)) {
        case 0:
          operand = 1u << 25 | (rng.u32() & 0xFFF);
          break;
        case 1:
          // The mask 0xFE0 covers the shift amount and type but leaves bit 4 clear, which keeps
          // the operand a shift by an immediate.
          operand = (rng.chance(1, 8) ? 15 : rng.below(8)) | (rng.u32() & 0xFE0);
          break;
        default:
          // Bit 4 selects a shift by a register. Bit 7 stays clear, because with both bits set the
          // word would be a multiply or an extra transfer.
          operand = rng.below(8) | rng.below(8) << 8 | rng.below(4) << 5 | 0x10;
          break;
      }
      // Bit 25 has to be checked as well, since an immediate operand may have bit 4 set as part of
      // its value.
      const bool by_register = (operand & 0x02000010) == 0x10;
      // Opcodes 13 and 15 are MOV and MVN, which have no first operand, so that field is one of
      // those that must be zero.
      const bool no_rn =
          for_reference && (op == 13 || op == 15 || (by_register && rn == 15u << 16));
      const bool no_rd = for_reference && compare;
      return 0xE0000000 | op << 21 | s | (no_rn ? 0 : rn) | (no_rd ? 0 : rd) | operand;
    }
    case 3: {
      // LDR, STR, LDRB, STRB at r8 with any immediate, up or down.
      const std::uint32_t bits = rng.below(16) & 0xB;  // U, B, L; never W
      const std::uint32_t offset = rng.u32() & 0xFFF;
      return 0xE5080000 | bits << 20 | rd | ((bits & 4) != 0 ? offset : offset & word_mask);
    }
    case 4: {
      if (rng.chance(1, 2)) {
        // Pre or post with writeback at r9, a small offset.
        const bool pre = rng.chance(1, 2);
        // W is added only to the pre-indexed form. With post-indexing the base is written back
        // anyway, and W would select the user-mode variants LDRT and STRT.
        const std::uint32_t bits = (rng.below(16) & 0xD) | (pre ? 2 : 0);  // U, B, L; W
        return (pre ? 0xE5090000 : 0xE4090000) | bits << 20 | rd | (rng.below(0x100) & word_mask);
      }
      // Register offset r10, shifted left by 0-2.
      const std::uint32_t bits = rng.below(16) & 0xD;
      // r10 holds at most 0x3FC in these tests, so the shifted offset is at most 0xFF0.
      return 0xE7080000 | bits << 20 | rd | rng.below(3) << 7 | 10;
    }
    default: {
      // A value from 1 to 255 keeps the list from being empty and limits it to r0-r7. The base r11
      // and r15 are never in it, so no block transfer reloads its own base or branches.
      const std::uint32_t list = rng.below(0xFF) + 1;
      const std::uint32_t mode = rng.below(4) << 23;
      const std::uint32_t w = rng.chance(1, 2) ? 1u << 21 : 0;
      const std::uint32_t l = rng.chance(1, 2) ? 1u << 20 : 0;
      return 0xE80B0000 | mode | w | l | list;
    }
  }
}

// Runs each random sequence twice from the same start, interpreted and compiled, and compares the
// end states.
TEST(ArmTranslation, RandomSequencesMatchTheInterpreter) {
  // The fixed seed makes every run draw the same sequences, so the traced sequence number is
  // enough to find a failing one again.
  cpu::testing::Rng rng(0xA11CE);
  for (int sequence = 0; sequence < 300; ++sequence) {
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 24; ++i) code.push_back(random_instruction(rng));
    Start start;
    for (std::uint32_t i = 0; i < 8; ++i) start.r[i] = rng.interesting_u32();
    start.r[8] = DATA + 0x1800;
    // The start is rounded down to a word, but the random offsets added by writeback soon make r9
    // unaligned.
    start.r[9] = DATA + 0x800 + (rng.below(0x100) & ~3u);
    start.r[10] = rng.below(0x100) * 4;
    start.r[11] = DATA + 0x2400;
    start.r[13] = DATA + 0x1800;
    start.r[14] = OUTSIDE;
    start.flags = rng.below(16);
    SCOPED_TRACE(sequence);
    const End want = run_interpreted(code, {}, start);
    const End got = run_compiled(code, {}, start);
    // Stops at the first sequence that differs. The line after it also requires that no word went
    // to the interpreter, as otherwise the comparison would say little about the compiled code.
    ASSERT_EQ(differences(want, got), "");
    EXPECT_TRUE(got.interpreted.empty());
  }
}

// Compares with a separate CPU, so an error that the interpreter and the compiled code have in
// common can still show up.
TEST(ArmTranslation, RandomAlignedSequencesMatchTheReferenceCpu) {
  cpu::testing::Rng rng(0xB0B);
  for (int sequence = 0; sequence < 150; ++sequence) {
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 24; ++i) code.push_back(random_instruction(rng, true));
    Start start;
    for (std::uint32_t i = 0; i < 8; ++i) start.r[i] = rng.interesting_u32();
    start.r[8] = DATA + 0x1800;
    // Offsets here are at most 0xFC, so 24 steps down come to 0x17A0 bytes and r9 stays above DATA
    // whatever directions are drawn.
    start.r[9] = DATA + 0x1800;
    start.r[10] = rng.below(0x100) * 4;
    start.r[11] = DATA + 0x2400;
    start.r[13] = DATA + 0x1800;
    start.r[14] = OUTSIDE;
    start.flags = rng.below(16);
    SCOPED_TRACE(sequence);
    End want = run_reference(code, start);
    End got = run_compiled(code, {}, start);
    // Copies the compiled run's r15 so that the differing stopping points do not count as a
    // mismatch; r15 itself is therefore not checked here.
    want.r[15] = got.r[15];  // the reference stops before the SVC
    ASSERT_EQ(differences(want, got), "");
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64::arm_translation
