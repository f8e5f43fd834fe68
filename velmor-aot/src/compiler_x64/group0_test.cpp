// The ARM group 000 beyond data processing, and the media instructions: the cases as tables,
// compiled and compared with the interpreter; the forms that stay interpreted; and seeded
// random sequences of these families against the interpreter and the reference CPU.
#include "velmor-aot/src/compiler_x64/group0.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "velmor-aot/testing/compiler_x64/arm_run_test_support.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::aot::compiler_x64::group0_translation {
namespace {

using namespace arm_testing;
using castforge::abi::EXIT_NONE;
using castforge::abi::EXIT_SVC;
using castforge::abi::EXIT_UNWIND;
using testing::A;
using testing::DATA;
using testing::HOST_PAGE;
using testing::OUTSIDE;

constexpr std::uint32_t ALL = 0xFFFFFFFF;

TEST(ArmGroup0, MultipliesMatchTheInterpreter) {
  const End mul = expect_case({"MULS to zero sets Z, keeps C V", {0xE0110392}, {{2, 0}}, 0x3});
  EXPECT_EQ(mul.flags, 0x7u);
  const End umull = expect_case({"UMULL of all ones", {0xE0810392}, {{2, ALL}, {3, ALL}}, 0x3});
  EXPECT_EQ(umull.r[1], 0xFFFFFFFEu);
  EXPECT_EQ(umull.r[0], 1u);
  const End smull = expect_case({"SMULL of all ones", {0xE0C10392}, {{2, ALL}, {3, ALL}}});
  EXPECT_EQ(smull.r[1], 0u);
  EXPECT_EQ(smull.r[0], 1u);
  const End umaal = expect_case(
      {"UMAAL of all ones, S ignored", {0xE0510392}, {{0, ALL}, {1, ALL}, {2, ALL}, {3, ALL}}});
  EXPECT_EQ(umaal.r[1], ALL);
  EXPECT_EQ(umaal.r[0], ALL);
  const End n63 =
      expect_case({"UMULLS with bit 63 set: N", {0xE0910392}, {{2, ALL}, {3, ALL}}, 0x3});
  EXPECT_EQ(n63.flags, 0x8u | 0x3u);
  const std::vector<Case> cases = {
      {"MUL and MLA without S keep the flags", {0xE0010392, 0xE0214392}, {}, 0xF},
      {"MLAS to a negative sum", {0xE0314392}, {{2, 3}, {3, 5}, {4, 0x80000000}}},
      {"UMULLS of zero: Z over 64 bits", {0xE0910392}, {{2, 0}}, 0x1},
      {"UMULLS with only the high word set: not Z", {0xE0910392}, {{2, 0x10000}, {3, 0x10000}}},
      {"UMLAL and SMLAL carry into the high word",
       {0xE0A10392, 0xE0E54392},
       {{0, ALL}, {1, 5}, {2, ALL}, {3, 2}, {4, 1}, {5, 0x80000000}}},
      {"SMLALS of a negative sum", {0xE0F10392}, {{0, 0}, {1, 0}, {2, ALL}, {3, 7}}},
      {"UMULL with RdLo = RdHi keeps the high word", {0xE0800392}, {{2, ALL}, {3, 3}}},
      {"a source r15 reads the address + 8", {0xE000039F, 0xE0810F9F}},
  };
  expect_cases_match(cases);
}

TEST(ArmGroup0, SaturatingAndHalfwordMultipliesSetQOnlyWhenTheyClamp) {
  const struct {
    Case c;
    std::uint32_t r0;
    std::uint8_t q;
  } cases[] = {
      {{"QADD 0x7FFFFFFF + 1", {0xE1020051}, {{1, 0x7FFFFFFF}, {2, 1}}}, 0x7FFFFFFF, 1},
      {{"QADD 0x80000000 + -1", {0xE1020051}, {{1, 0x80000000}, {2, ALL}}}, 0x80000000, 1},
      {{"QADD in range leaves Q", {0xE1020051}, {{1, 5}, {2, 6}}}, 11, 0},
      {{"QSUB -2 - 0x7FFFFFFF", {0xE1220051}, {{1, 0xFFFFFFFE}, {2, 0x7FFFFFFF}}}, 0x80000000, 1},
      {{"QDADD saturates the doubling first", {0xE1420051}, {{1, ALL}, {2, 0x40000000}}},
       0x7FFFFFFE,
       1},
      {{"QDSUB 0 - 2 * 0xC0000000", {0xE1620051}, {{1, 0}, {2, 0xC0000000}}}, 0x7FFFFFFF, 1},
      {{"SMLABB 0x7FFF * 0x7FFF + 0x7FFFFFFF overflows",
        {0xE1003281},
        {{1, 0x7FFF}, {2, 0x7FFF}, {3, 0x7FFFFFFF}}},
       0xBFFF0000,
       1},
      {{"SMLATB in range", {0xE10032A1}, {{1, 0xFFFF0000}, {2, 3}, {3, 10}}}, 7, 0},
      {{"SMLAWB keeps bits 47-16", {0xE1203281}, {{1, 0x40000000}, {2, 4}, {3, 1}}}, 0x10001, 0},
      {{"SMULWT never sets Q", {0xE12002E1}, {{1, 0x80000000}, {2, 0x80000000}}}, 0x40000000, 0},
      {{"SMULTT of the top halves", {0xE16002E1}, {{1, 0x80000000}, {2, 0x80000000}}},
       0x40000000,
       0},
      {{"SMLALBB carries into the high word", {0xE1410382}, {{0, ALL}, {1, 1}, {2, 2}, {3, 3}}},
       5,
       0},
      {{"Q stays set after non-saturating work",
        {0xE1020051, 0xE1020052},
        {{1, 1}, {2, 2}},
        0,
        EXIT_SVC,
        0,
        {},
        1},
       4,
       1},
  };
  for (const auto& c : cases) {
    const End got = expect_case(c.c);
    EXPECT_EQ(got.r[0], c.r0) << c.c.name;
    EXPECT_EQ(got.q, c.q) << c.c.name;
  }
}

TEST(ArmGroup0, StatusRegistersClzAndBranchesMatchTheInterpreter) {
  const End clz = expect_case({"CLZ of 0, 1 and 0x80000000",
                               {0xE16F0F11, 0xE16F3F12, 0xE16F4F15},
                               {{1, 0}, {2, 1}, {5, 0x80000000}}});
  EXPECT_EQ((std::vector{clz.r[0], clz.r[3], clz.r[4]}), (std::vector<std::uint32_t>{32, 31, 0}));
  // MSR CPSR_f, #0xF0000000; MRS r0, CPSR.
  const End flags = expect_case(
      {"MSR CPSR_f then MRS", {0xE328F20F, 0xE10F0000}, {}, 0, EXIT_SVC, 0, {}, 1, 0b0011});
  EXPECT_EQ(flags.r[0], 0xF003001Fu);
  // MSR CPSR_fs, r1; MRS r2, CPSR.
  const End fs = expect_case(
      {"MSR CPSR_fs from a register", {0xE12CF001, 0xE10F2000}, {{1, 0x08050000}}, 0xF});
  EXPECT_EQ(fs.r[2], 0x0805001Fu);
  EXPECT_EQ(fs.q, 1);
  EXPECT_EQ(fs.ge, 5);
  (void)expect_case(
      {"MSR CPSR_s alone keeps the flags", {0xE124F001, 0xE10F2000}, {{1, 0xF00A0000}}, 0x5});

  const End bx = expect_case({"BX lr to an odd address returns in Thumb",
                              {0xE12FFF1E},
                              {{14, OUTSIDE | 1}},
                              0,
                              EXIT_NONE});
  EXPECT_EQ(bx.thumb, 1);
  (void)expect_case({"BX r2 dispatches", {0xE12FFF12}, {{2, OUTSIDE}}, 0, EXIT_UNWIND});
  // BX pc leaves for the address + 8 in ARM state (not a label here, so the dispatch ends).
  const End bx_pc = run_compiled({0xE12FFF1F, 0xE3A00001, 0xE3A01002}, {}, default_start());
  EXPECT_EQ(bx_pc.r[15], A + 8);
  EXPECT_EQ(bx_pc.thumb, 0);
  EXPECT_EQ(bx_pc.r[0], 0u);
  const End old_lr =
      expect_case({"BLX lr calls the old lr", {0xE12FFF3E}, {{14, OUTSIDE | 1}}, 0, EXIT_UNWIND});
  EXPECT_EQ(old_lr.r[14], A + 4);
  // cmp r4, #0; bxne lr; mov r4, #1; mov r5, lr; blx r6 (= A); mov lr, r5; add r7, r7, #1.
  const End call = expect_case(
      {"BLX r6 calls, the callee returns to the next instruction",
       {0xE3540000, 0x112FFF1E, 0xE3A04001, 0xE1A0500E, 0xE12FFF36, 0xE1A0E005, 0xE2877001},
       {{4, 0}, {6, A}, {7, 0}}});
  EXPECT_EQ(call.r[7], 1u);
}

// Every N Z C V pattern into and out of the CPSR and through each condition: r9 collects a bit
// per condition that passed, before and after the MSR.
TEST(ArmGroup0, EveryFlagPatternThroughMrsMsrAndEachCondition) {
  const auto condition_bits = [](std::vector<std::uint32_t>& code, std::uint32_t rd) {
    for (std::uint32_t k = 0; k < 14; ++k) {
      // ORR<k> rd, rd, #1 << k as a rotated immediate.
      const std::uint32_t rotation = k < 8 ? 0 : (32 - (k & ~1u)) / 2;
      const std::uint32_t imm8 = k < 8 ? 1u << k : 1u << (k & 1);
      code.push_back(k << 28 | 0x03800000 | rd << 16 | rd << 12 | rotation << 8 | imm8);
    }
  };
  for (std::uint32_t flags = 0; flags < 16; ++flags) {
    std::vector<std::uint32_t> code = {0xE10F0000};  // MRS r0, CPSR
    condition_bits(code, 9);
    code.push_back(0xE128F001);  // MSR CPSR_f, r1
    code.push_back(0xE10F2000);  // MRS r2, CPSR
    condition_bits(code, 10);
    code.push_back(0xE0A43005);  // ADC r3, r4, r5
    code.push_back(0xE1B06067);  // MOVS r6, r7, RRX
    const std::uint32_t other = (flags ^ 0b0110) << 28;
    const End got = expect_case({"flags through MRS, MSR and the conditions",
                                 code,
                                 {{1, other}, {4, 1}, {5, 2}, {7, 3}, {9, 0}, {10, 0}},
                                 flags});
    EXPECT_EQ(got.r[0], flags << 28 | 0x1Fu) << flags;
    EXPECT_EQ(got.r[2], other | 0x1Fu) << flags;
  }
}

TEST(ArmGroup0, ExtraTransfersSwapsAndExclusivesMatchTheInterpreter) {
  const std::uint32_t last_mapped = HOST_PAGE - 0x1000;
  // mov r2, #0x80; strb r2, [r1]; ldrsb r0, [r1]; mov r3, #0x8000; strh r3, [r1, #2];
  // ldrsh r4, [r1, #2].
  const std::vector<std::uint32_t> signed_loads = {0xE3A02080, 0xE5C12000, 0xE1D100D0,
                                                   0xE3A03902, 0xE1C130B2, 0xE1D140F2};
  const std::vector<Case> cases = {
      {"LDRH post-indexed, and into its own base",
       {0xE0D100B2, 0xE0D120B2, 0xE0D110B2},
       {{1, DATA + 0x10}}},
      {"LDRH pre-indexed with writeback, and a register offset down",
       {0xE1F103B2, 0xE11150B2},
       {{1, DATA + 0x10}, {2, 6}}},
      {"LDRSB 0x80 and LDRSH 0x8000 inline", signed_loads, {{1, DATA + 0x20}}},
      {"LDRSB 0x80 and LDRSH 0x8000 through the stubs",
       signed_loads,
       {{1, HOST_PAGE + 4}},
       0,
       EXIT_SVC,
       4},
      {"STRH r15 stores the address + 8", {0xE1CAF0B0}, {{10, DATA}}},
      {"STRH with writeback of its own base stores the old value",
       {0xE1E110B2},
       {{1, DATA + 0x10}}},
      {"LDRD r0, [r0, #8]! keeps the loaded words", {0xE1E000D8}, {{0, DATA}}},
      {"LDRD at 0xFFC reads two mapped pages inline", {0xE1C120D0}, {{1, DATA + 0xFFC}}},
      {"LDRD at 0xFFC into the host page: one stub call",
       {0xE1C120D0},
       {{1, last_mapped + 0xFFC}},
       0,
       EXIT_SVC,
       1},
      {"STRD pre-indexed, post-indexed down", {0xE1C120F8, 0xE04140F8}, {{1, DATA + 0x40}}},
      {"SWPB stores the low byte and returns the old byte",
       {0xE1410092},
       {{1, DATA + 0x13}, {2, 0x1234}}},
      {"SWP r0, r0 stores the old r0", {0xE1010090}, {{1, DATA + 0x20}}},
      // ldrex r0, [r1]; strex r2, r3, [r1]; strex r4, r3, [r1].
      {"LDREX then two STREX: the second fails",
       {0xE1910F9F, 0xE1812F93, 0xE1814F93},
       {{1, DATA + 0x30}}},
      {"STREX to another address fails and clears the monitor",
       {0xE1910F9F, 0xE1852F93, 0xE1814F93},
       {{1, DATA + 0x30}, {5, DATA + 0x34}}},
      {"LDREX leaves the monitor set", {0xE1910F9F}, {{1, DATA + 0x30}}},
      {"byte, halfword and doubleword exclusives",
       {0xE1D12F9F, 0xE1C14F93, 0xE1F12F9F, 0xE1E14F93, 0xE1B12F9F, 0xE1A14F92},
       {{1, DATA + 0x48}}},
      {"LDREXD r1 (odd) fills r1 and r2", {0xE1B21F9F}, {{2, DATA + 0x50}}},
  };
  expect_cases_match(cases);
}

TEST(ArmGroup0, MediaInstructionsMatchTheInterpreter) {
  const struct {
    Case c;
    std::uint32_t r0;
    std::uint8_t q;
  } cases[] = {
      {{"SSAT #8 of 200", {0xE6A70013}, {{3, 200}}}, 127, 1},
      {{"SSAT #8 of -200", {0xE6A70013}, {{3, static_cast<std::uint32_t>(-200)}}}, 0xFFFFFF80, 1},
      {{"SSAT #8 of 100", {0xE6A70013}, {{3, 100}}}, 100, 0},
      {{"SSAT ASR #32 of a negative value", {0xE6A70053}, {{3, 0x80000000}}}, ALL, 0},
      {{"USAT #0 of 5", {0xE6E00013}, {{3, 5}}}, 0, 1},
      {{"USAT #0 of 0", {0xE6E00013}, {{3, 0}}}, 0, 0},
      {{"USAT #8 LSL #4 of 0x20", {0xE6E80213}, {{3, 0x20}}}, 0xFF, 1},
      {{"PKHTB ASR #32 takes Rm's sign", {0xE6810052}, {{1, 0x12345678}, {2, 0x80000000}}},
       0x1234FFFF,
       0},
      {{"PKHBT LSL #8", {0xE6810412}, {{1, 0x12345678}, {2, 0xAABBCCDD}}}, 0xBBCC5678, 0},
      {{"SSAT16 #8 with the low half out of range", {0xE6A70F33}, {{3, 0x0005FF38}}},
       0x0005FF80,
       1},
      {{"USAT16 #8 saturates each half", {0xE6E80F33}, {{3, 0x0100FFFF}}}, 0x00FF0000, 1},
      {{"SEL with GE 0b0101",
        {0xE6810FB2},
        {{1, 0x11223344}, {2, 0xAABBCCDD}},
        0,
        EXIT_SVC,
        0,
        {},
        0,
        0b0101},
       0xAA22CC44,
       0},
      {{"SMUAD of 0x80008000 with itself", {0xE700F211}, {{1, 0x80008000}, {2, 0x80008000}}},
       0x80000000,
       1},
      {{"SMLSDX in range", {0xE7003271}, {{1, 0x00020003}, {2, 0x00050007}, {3, 10}}}, 11, 0},
      {{"SMMUL of 0x40000000 by 2", {0xE750F211}, {{1, 0x40000000}, {2, 2}}}, 0, 0},
      {{"SMMULR of 0x40000000 by 2", {0xE750F231}, {{1, 0x40000000}, {2, 2}}}, 1, 0},
      {{"SMMLS with rounding", {0xE75032F1}, {{1, 3}, {2, 5}, {3, 7}}}, 7, 0},
      {{"REVSH of 0x12345680", {0xE6FF0FB1}, {{1, 0x12345680}}}, 0xFFFF8056, 0},
      {{"RBIT", {0xE6FF0F31}, {{1, 0x00000001}}}, 0x80000000, 0},
      {{"USADA8", {0xE7803211}, {{1, 0x01FF0510}, {2, 0xFF010A05}, {3, 100}}},
       100 + 0xB + 5 + 0xFE + 0xFE,
       0},
  };
  for (const auto& c : cases) {
    const End got = expect_case(c.c);
    EXPECT_EQ(got.r[0], c.r0) << c.c.name;
    EXPECT_EQ(got.q, c.q) << c.c.name;
  }
  const std::vector<Case> more = {
      {"REV, REV16", {0xE6BF0F31, 0xE6BF2FB1}, {{1, 0x11223344}}},
      {"the byte and halfword extensions, rotated",
       {0xE6AF0471, 0xE6A23871, 0xE6BF4C71, 0xE6B25071, 0xE6EF6471, 0xE6E27871, 0xE6FF8C71,
        0xE6F29071},
       {{1, 0x80F17FFE}, {2, 0x10000}}},
      {"the dual byte extensions",
       {0xE68F0471, 0xE6823071, 0xE6CF4871, 0xE6C25071},
       {{1, 0x80F17FFE}, {2, 0xFFFF8000}}},
      {"SMLALD and SMLSLD, RdLo = RdHi ends high",
       {0xE7410312, 0xE74443D2, 0xE7555312},
       {{0, ALL}, {1, 7}, {2, 0x7FFF8000}, {3, 0x80007FFF}}},
      {"SMMLA", {0xE7503211}, {{1, 0x7FFFFFFF}, {2, 0x7FFFFFFF}, {3, 0x80000000}}},
      {"plain parallel forms write GE",
       {0xE6110F12, 0xE6532F94, 0xE6154F36, 0xE6576F58},
       {{1, 0x7FFF8000}, {2, 0x00018001}, {3, 0x80FF017F}, {4, 0x01FF80FF}}},
      {"saturating and halving parallel forms leave GE",
       {0xE6210F92, 0xE6332F74, 0xE6654F16, 0xE6776FF8},
       {{1, 0x7FFF8000}, {2, 0x00018001}, {3, 0x80FF017F}, {4, 0x01FF80FF}},
       0,
       EXIT_SVC,
       0,
       {},
       0,
       0b1010},
  };
  expect_cases_match(more);
}

TEST(ArmGroup0, TheFormsLeftToTheInterpreterAreInterpreted) {
  const std::uint32_t words[] = {
      0xE0610392,            // multiply opcode 3
      0xE00F0392,            // MUL into r15
      0xE081F392,            // UMULL with RdLo r15
      0xE141F382,            // SMLALBB with RdLo r15
      0xE16F0281,            // SMULBB into r15
      0xE14F0000,            // MRS of the SPSR
      0xE10FF000,            // MRS into r15
      0xE121F001,            // MSR CPSR_c
      0xE122F001,            // MSR CPSR_x
      0xE12FFF21,            // BXJ
      0xE1200070,            // BKPT
      0xE16FFF11,            // CLZ into r15
      0xE102F051,            // QADD into r15
      0xE1C210D0,            // LDRD with an odd Rd
      0xE1C2E0D0,            // LDRD r14
      0xE1D1F0B0,            // LDRH into r15
      0xE0DF00B2,            // LDRH post-indexed from r15
      0xE101F090,            // SWP into r15
      0xE1B1EF9F,            // LDREXD r14
      0xE1A10F9E,            // STREXD from r14
      0xE6000F11,            // parallel kind 000
      0xE61000B1,            // parallel op2 101
      0xE611FF12,            // SADD16 into r15
      0xE6AFF071,            // SXTB into r15
      0xE750F211 | 0xF0000,  // SMMUL into r15
      0xE7400312 | 0xF000,   // SMLALD with RdLo r15
      0xE78F0031,            // USAD8 with op2 001
      0xE7F000F0,            // an undefined media word
  };
  for (const std::uint32_t word : words) {
    SCOPED_TRACE(word);
    const End got = run_compiled({word}, {}, default_start());
    EXPECT_EQ(got.interpreted, std::vector<std::uint32_t>{word});
    EXPECT_EQ(got.exit, EXIT_SVC);
  }
}

// One random instruction of these families on r0-r7, memory at r8 (fixed) and r9 (written
// back). For the reference CPU: aligned addresses, no status-register transfers, no RBIT (past
// its architecture), word exclusive loads only and the should-be-zero fields zero.
std::uint32_t random_instruction(cpu::testing::Rng& rng, bool for_reference) {
  const std::uint32_t r0 = rng.below(8);
  const std::uint32_t r1 = rng.below(8);
  const std::uint32_t r2 = rng.below(8);
  const std::uint32_t r3 = rng.below(8);
  const std::uint32_t cond = 0xE0000000;
  switch (rng.below(9)) {
    case 0: {
      // The multiplies; RdLo and RdHi apart for the reference (it leaves them unpredictable).
      static constexpr std::uint32_t OPS[] = {0, 1, 2, 4, 5, 6, 7};
      const std::uint32_t op = OPS[rng.below(7)];
      // UMAAL with S set is another encoding on the reference.
      const std::uint32_t s = rng.chance(1, 2) && !(for_reference && op == 2) ? 1u << 20 : 0;
      std::uint32_t lo = (op >= 2 && r1 == r0) ? (r0 + 1) & 7 : r1;
      if (op == 0) lo = 0;  // should be zero
      return cond | op << 21 | s | r0 << 16 | lo << 12 | r2 << 8 | 0x90 | r3;
    }
    case 1: {
      // The halfword multiplies and the saturating arithmetic.
      if (rng.chance(1, 2)) {
        const std::uint32_t op = rng.below(4);
        const std::uint32_t xy = rng.below(4) << 5;
        std::uint32_t lo = (op == 2 && r1 == r0) ? (r0 + 1) & 7 : r1;
        if (op == 3 || (op == 1 && (xy & 0x20) != 0)) lo = 0;  // should be zero
        return cond | 0x01000080 | op << 21 | r0 << 16 | lo << 12 | r2 << 8 | xy | r3;
      }
      return cond | 0x01000050 | rng.below(4) << 21 | r0 << 16 | r1 << 12 | r2;
    }
    case 2:
      if (!for_reference && rng.chance(1, 2)) {
        // MSR CPSR_f or CPSR_fs from a register, or MRS.
        if (rng.chance(1, 2)) return cond | 0x010F0000 | r0 << 12;
        return cond | 0x0120F000 | (rng.chance(1, 2) ? 0xC0000 : 0x80000) | r0;
      }
      return cond | 0x016F0F10 | r0 << 12 | r1;  // CLZ
    case 3: {
      // LDRH, STRH, LDRSB, LDRSH at r8 with an immediate, or at r9 with writeback.
      static constexpr std::uint32_t KINDS[] = {0xB0, 0xB0 | 1u << 20, 0xD0 | 1u << 20,
                                                0xF0 | 1u << 20};
      const std::uint32_t kind = KINDS[rng.below(4)];
      std::uint32_t offset = rng.below(0x100);
      if (for_reference) offset &= 0xFE;
      const std::uint32_t u = rng.chance(1, 2) ? 1u << 23 : 0;
      // Post-indexed with W set (a plain post-index here) only beside the interpreter.
      const std::uint32_t w = for_reference ? 0 : 1u << 21;
      const std::uint32_t base = rng.chance(1, 2) ? 8u << 16 | 1u << 24 : 9u << 16 | w;
      return cond | 1u << 22 | base | u | kind | r0 << 12 | (offset & 0xF0) << 4 | (offset & 0xF);
    }
    case 4: {
      // LDRD and STRD at r8, even Rd below r7.
      const std::uint32_t rd = rng.below(3) * 2;
      const std::uint32_t offset = rng.below(0x20) * 8;
      const std::uint32_t store = rng.chance(1, 2) ? 0x20 : 0;
      return cond | 0x01C800D0 | store | rd << 12 | (offset & 0xF0) << 4 | (offset & 0xF);
    }
    case 5: {
      // SWP and SWPB at r8 (+ 0 to 3 bytes through r10), the exclusives at r8 or r11.
      if (rng.chance(1, 3)) {
        const std::uint32_t b = rng.chance(1, 2) ? 1u << 22 : 0;
        const std::uint32_t rd = r0 == r1 ? (r0 + 1) & 7 : r0;
        return cond | 0x01080090 | b | rd << 12 | r1;
      }
      const std::uint32_t rn = (rng.chance(1, 2) ? 8u : 11u) << 16;
      static constexpr std::uint32_t SIZES[] = {0, 2 << 21, 3 << 21, 1 << 21};
      // Word exclusives only beside the reference.
      const std::uint32_t size = for_reference ? 0 : SIZES[rng.below(4)];
      const bool pair = size == (1u << 21);
      // The reference's exclusive store also compares the marked word's value, which a plain
      // store in between may change: only exclusive loads there.
      if (for_reference || rng.chance(1, 2)) {
        return cond | 0x01900F9F | size | rn | (pair ? rng.below(3) * 2 : r0) << 12;
      }
      const std::uint32_t status = 3 + rng.below(2);  // r3 or r4, never the value
      const std::uint32_t rt = pair ? rng.below(2) * 6 : (r1 == status ? 0 : r1);
      return cond | 0x01800F90 | size | rn | status << 12 | rt;
    }
    case 6: {
      // Parallel arithmetic.
      static constexpr std::uint32_t KINDS[] = {1, 2, 3, 5, 6, 7};
      static constexpr std::uint32_t LANES[] = {0, 1, 2, 3, 4, 7};
      return cond | 0x06000F10 | KINDS[rng.below(6)] << 20 | r0 << 16 | r1 << 12 |
             LANES[rng.below(6)] << 5 | r2;
    }
    case 7: {
      // Packing, saturation, extension, reversal, selection.
      const std::uint32_t shift = rng.below(32) << 7;
      const std::uint32_t rn = (rng.chance(1, 4) ? 15 : r0) << 16;
      switch (rng.below(8)) {
        case 0:
          return cond | 0x06800010 | r0 << 16 | r1 << 12 | shift | rng.below(2) << 6 | r2;
        case 1:
          return cond | 0x06A00010 | rng.below(64) << 16 | r1 << 12 | shift | rng.below(2) << 6 |
                 r2;
        case 2:
          return cond | 0x06A00F30 | (rng.chance(1, 2) ? 0x400000 : 0) | rng.below(16) << 16 |
                 r1 << 12 | r2;
        case 3: {
          static constexpr std::uint32_t OP1[] = {0x68, 0x6A, 0x6B, 0x6C, 0x6E, 0x6F};
          return cond | OP1[rng.below(6)] << 20 | rn | r1 << 12 | rng.below(4) << 10 | 0x70 | r2;
        }
        case 4: {
          static constexpr std::uint32_t FORMS[] = {0x06BF0F30, 0x06BF0FB0, 0x06FF0FB0, 0x06FF0F30};
          return cond | FORMS[rng.below(for_reference ? 3 : 4)] | r1 << 12 | r2;
        }
        default:
          return cond | 0x06800FB0 | r0 << 16 | r1 << 12 | r2;  // SEL
      }
    }
    default: {
      // The dual, long dual and most-significant-word multiplies and USAD8.
      const std::uint32_t x = rng.below(4) << 5;
      const std::uint32_t ra = rng.chance(1, 4) ? 15 : r1;
      switch (rng.below(4)) {
        case 0:
          return cond | 0x07000010 | r0 << 16 | ra << 12 | r2 << 8 | (x & 0x60) | r3;
        case 1: {
          const std::uint32_t lo = r1 == r0 ? (r0 + 1) & 7 : r1;
          return cond | 0x07400010 | r0 << 16 | lo << 12 | r2 << 8 | (x & 0x60) | r3;
        }
        case 2: {
          // SMMLS with Ra = r15 (a subtraction from 0) only beside the interpreter.
          const std::uint32_t op2 = rng.chance(1, 2) ? 0xC0 : 0;
          const std::uint32_t a = for_reference && op2 != 0 ? r1 : ra;
          return cond | 0x07500010 | r0 << 16 | a << 12 | r2 << 8 | op2 | (x & 0x20) | r3;
        }
        default:
          return cond | 0x07800010 | r0 << 16 | ra << 12 | r2 << 8 | r3;
      }
    }
  }
}

Start random_start(cpu::testing::Rng& rng, bool for_reference) {
  Start start;
  for (std::uint32_t i = 0; i < 8; ++i) start.r[i] = rng.interesting_u32();
  start.r[8] = DATA + 0x1800;
  start.r[9] = DATA + 0x800 + (rng.below(0x100) & (for_reference ? ~1u : ~0u));
  start.r[10] = 0;
  start.r[11] = DATA + 0x2400;
  start.r[13] = DATA + 0x1800;
  start.r[14] = OUTSIDE;
  start.flags = rng.below(16);
  start.q = static_cast<std::uint8_t>(rng.below(2));
  start.ge = static_cast<std::uint8_t>(rng.below(16));
  return start;
}

TEST(ArmGroup0, RandomSequencesMatchTheInterpreter) {
  cpu::testing::Rng rng(0x6E0);
  for (int sequence = 0; sequence < 300; ++sequence) {
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 24; ++i) code.push_back(random_instruction(rng, false));
    const Start start = random_start(rng, false);
    SCOPED_TRACE(sequence);
    const End want = run_interpreted(code, {}, start);
    const End got = run_compiled(code, {}, start);
    ASSERT_EQ(differences(want, got), "");
    EXPECT_TRUE(got.interpreted.empty());
  }
}

TEST(ArmGroup0, RandomSequencesMatchTheReferenceCpu) {
  cpu::testing::Rng rng(0x6E1);
  for (int sequence = 0; sequence < 150; ++sequence) {
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 24; ++i) code.push_back(random_instruction(rng, true));
    const Start start = random_start(rng, true);
    SCOPED_TRACE(sequence);
    End want = run_reference(code, start);
    End got = run_compiled(code, {}, start);
    want.r[15] = got.r[15];  // the reference stops before the SVC
    // The reference's exclusive monitor cannot be read.
    want.exclusive = got.exclusive;
    want.exclusive_address = got.exclusive_address;
    ASSERT_EQ(differences(want, got), "");
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64::group0_translation
