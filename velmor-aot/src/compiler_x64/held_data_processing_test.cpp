// ARM's r0 to r5 held in host registers across what may change them behind the holder's back,
// and the data-processing forms on them with one register on more than one side, against the
// interpreter.
#include "velmor-aot/src/compiler_x64/held_data_processing.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "velmor-aot/testing/compiler_x64/arm_run_test_support.hpp"

namespace velmor::aot::compiler_x64 {
namespace {

constexpr std::uint32_t ARM_HELD_BASE = arm_testing::A;

TEST(ArmHeldRegisters, WhatChangesAHeldRegisterMatchesTheInterpreter) {
  const std::uint32_t data = testing::DATA + 0x800;
  const std::vector<std::uint32_t> shifter_carries = {
      0xE2800000, 0xE2811000, 0xE1B02080, 0xE2A33000, 0xE1B02021, 0xE0A33003, 0xE0104041,
      0xE0A33003, 0xE03441C1, 0xE0A33003, 0xE19053E1, 0xE0A33003, 0xE1500000, 0xE1D55060,
      0xE0A33003, 0xE1B00060, 0xE0A33003, 0xE3310102, 0xE0A33003, 0xE3110E3F, 0xE0A33003,
      0xE1F02611, 0xE0A33003, 0xE0122770, 0xE0A33003, 0xE1B04731, 0xE0A33003, 0xE1B05651,
      0xE0A33003, 0xE1B01221, 0xE0A33003};
  const arm_testing::HeldCase cases[] = {
      // add r0, r0, #1; ldr r1, [r6]; add r0, r0, #1; add r2, r0, #0
      {"a slow path between two uses",
       {0xE2800001, 0xE5961000, 0xE2800001, 0xE2802000},
       {{6, testing::HOST_PAGE}},
       {ARM_HELD_BASE},
       1},
      // add r2, r2, #0; add r3, r3, #0; ldr r1, [r6] (its callback sets r2); add r4, r2, #0;
      // add r5, r3, #0
      {"a load's callback that changes a held register",
       {0xE2822000, 0xE2833000, 0xE5961000, 0xE2824000, 0xE2835000},
       {{6, testing::HOST_PAGE}},
       {ARM_HELD_BASE},
       1,
       0,
       {2, 0x2222}},
      // the same with str r1, [r6], whose callback sets r3
      {"a store's callback that changes a held register",
       {0xE2822000, 0xE2833000, 0xE5861000, 0xE2824000, 0xE2835000},
       {{6, testing::HOST_PAGE}},
       {ARM_HELD_BASE},
       1,
       0,
       {3, 0x3333}},
      // add r0, r0, #0; add r2, r2, #0; ldr r1, [r0, #4]!; ldr r1, [r0], #4; str r1, [r0], #-4;
      // ldrb r1, [r0, r2, lsl #2]!; ldr r1, [r0], -r2; str r2, [r0, r3, rrx]!; add r3, r0, #0
      {"write-back into a held base, immediate and register offsets",
       {0xE2800000, 0xE2822000, 0xE5B01004, 0xE4901004, 0xE4001004, 0xE7F01102, 0xE6101002,
        0xE7A02063, 0xE2803000},
       {{0, data}, {2, 8}, {3, 0x10}}},
      // add r4, r4, #0; add r5, r5, #0; ldr r1, [r4], #4; str r5, [r4, #8]; ldr r2, [r4, r5];
      // add r2, r4, #0; add r3, r5, #0
      {"r4 and r5 as base, offset and value, in the access's own registers",
       {0xE2844000, 0xE2855000, 0xE4941004, 0xE5845008, 0xE7942005, 0xE2842000, 0xE2853000},
       {{4, data}, {5, 8}}},
      // add r0, r0, #0; add r2, r2, #0; ldr r1, [r0], #4; add r3, r0, #0; add r4, r2, #0
      {"a write-back after a slow path",
       {0xE2800000, 0xE2822000, 0xE4901004, 0xE2803000, 0xE2824000},
       {{0, testing::HOST_PAGE}},
       {ARM_HELD_BASE},
       1},
      // add r0, r0, #0; add r1, r1, #0; ldr r0, [r0], #4; ldrh r1, [r1], #2; add r2, r0, #0;
      // add r3, r1, #0
      {"a load into the held base wins over the write-back",
       {0xE2800000, 0xE2811000, 0xE4900004, 0xE0D110B2, 0xE2802000, 0xE2813000},
       {{0, data}, {1, data + 0x10}}},
      // add r0, r0, #0; str r0, [r0], #4; strh r0, [r0], #2; str r1, [r1, #-4]!; add r2, r0, #0;
      // add r3, r1, #0
      {"a held base stored and written back",
       {0xE2800000, 0xE4800004, 0xE0C000B2, 0xE5211004, 0xE2802000, 0xE2813000},
       {{0, data}, {1, data + 0x100}}},
      // add r0, r0, #0; add r2, r2, #0; ldr r2, [r0, r2]!; add r3, r0, #0
      {"a load into the held offset register with write-back",
       {0xE2800000, 0xE2822000, 0xE7B02002, 0xE2803000},
       {{0, data}, {2, 8}}},
      // add r0, r0, #1; ldr r0, [pc, #-8] (the word itself); add r0, r0, #1; ldr r1, [pc, r1];
      // add r1, r1, #1; str pc, [r2]; strh pc, [r2, #4]; add r3, r0, #0
      {"literal and r15 forms into and beside held registers",
       {0xE2800001, 0xE51F0008, 0xE2800001, 0xE79F1001, 0xE2811001, 0xE582F000, 0xE1C2F0B4,
        0xE2803000},
       {{1, 0x1000}, {2, data}}},
      // add r0, r0, #0; add r2, r2, #0; ldrsb r3, [r0, #2]!; ldrsh r1, [r0], #-2;
      // ldrh r1, [r0, r2]!; ldrsh r3, [r0], -r2; strh r1, [r6, #2]; ldrh r0, [r6];
      // add r4, r0, #0; add r5, r3, #0
      {"halfword and signed transfers on held registers",
       {0xE2800000, 0xE2822000, 0xE1F030D2, 0xE05010F2, 0xE1B010B2, 0xE01030F2, 0xE1C610B2,
        0xE1D600B0, 0xE2804000, 0xE2835000},
       {{0, data}, {2, 6}, {6, data + 0x40}}},
      // add r0, r0, #0; add r2, r2, #0; ldrh r1, [r6], #2; strh r2, [r6]; add r3, r0, #0;
      // add r4, r2, #0; add r5, r6, #0
      {"halfword transfers through the slow path",
       {0xE2800000, 0xE2822000, 0xE0D610B2, 0xE1C620B0, 0xE2803000, 0xE2824000, 0xE2865000},
       {{6, testing::HOST_PAGE}},
       {ARM_HELD_BASE},
       2},
      // add r0, r0, #0; cmp r1, #1; ldreq r1, [r0], #4; add r3, r0, #0; add r4, r1, #0
      {"a conditional load with write-back, run",
       {0xE2800000, 0xE3510001, 0x04901004, 0xE2803000, 0xE2814000},
       {{0, data}, {1, 1}}},
      {"the same, skipped",
       {0xE2800000, 0xE3510001, 0x04901004, 0xE2803000, 0xE2814000},
       {{0, data}, {1, 2}}},
      // add r0, r0, #0; add r1, r1, #0; add r2, r2, #0; add r3, r3, #0; mul r0, r1, r2;
      // mla r1, r2, r3, r0; muls r2, r0, r0; umull r0, r1, r2, r3; smlal r2, r3, r0, r1;
      // umaal r0, r1, r2, r3; smulls r4, r5, r5, r4; mlas r5, r4, r5, r0; add r6, r0, r1;
      // add r7, r2, r3; add r8, r4, r5
      {"multiplies from and into held registers",
       {0xE2800000, 0xE2811000, 0xE2822000, 0xE2833000, 0xE0000291, 0xE0210392, 0xE0120090,
        0xE0810392, 0xE0E32190, 0xE0410392, 0xE0D54495, 0xE0350594, 0xE0806001, 0xE0827003,
        0xE0848005},
       {{0, 0x1234}, {1, 0x56789}}},
      // add r4, r4, #0; add r5, r5, #0; smulbb r0, r1, r2; smlabt r1, r2, r3, r0;
      // smlawb r4, r0, r1, r5; smulwt r5, r4, r0; smlalbb r2, r3, r0, r1; smlabb r4, r0, r1, r2
      // (its overflow check in r10 and r11); add r3, r5, #0; add r6, r0, r1; add r7, r2, r3;
      // add r8, r4, r5
      {"halfword multiplies, and r4 and r5 beside the accumulation's check",
       {0xE2844000, 0xE2855000, 0xE1600281, 0xE10103C2, 0xE1245180, 0xE12500E4, 0xE1432180,
        0xE1042180, 0xE2853000, 0xE0806001, 0xE0827003, 0xE0848005},
       {{1, 0x7FFF7FFF}, {2, 0x7FFF7FFF}}},
      // add r0, r0, #0; add r1, r1, #0; then each of these followed by adc r3, r3, r3 (the
      // first by adc r3, r3, #0): movs r2, r0, lsl #1; movs r2, r1, lsr #32;
      // ands r4, r0, r1, asr #32; eors r4, r4, r1, asr #3; orrs r5, r0, r1, ror #7; cmp r0, r0
      // (C set); bics r5, r5, r0, rrx; movs r0, r0, rrx; teq r1, #0x80000000; tst r1, #0x3F0;
      // mvns r2, r1, lsl r6; ands r2, r2, r0, ror r7; movs r4, r1, lsr r7; movs r5, r1, asr r6;
      // lsrs r1, r1, #4
      {"the shifter's carry of logical forms on held registers",
       shifter_carries,
       {{0, 0x80000001}, {1, 0xC0000003}, {3, 0}, {6, 33}, {7, 4}}},
      {"the same with other values and shifts by 32 and 0",
       shifter_carries,
       {{0, 0x7FFFFFFE}, {1, 0x40000004}, {3, 0}, {6, 32}, {7, 0}}},
      // cmp r0, #1; addeq r1, r1, #1; subeq r2, r2, r1; ldreq r3, [r4]; streq r1, [r4, #4];
      // addne r5, r5, #1; add r6, r1, r2; add r7, r3, r5
      {"a run under one condition, run",
       {0xE3500001, 0x02811001, 0x00422001, 0x05943000, 0x05841004, 0x12855001, 0xE0816002,
        0xE0837005},
       {{0, 1}, {4, data}}},
      {"the same, skipped",
       {0xE3500001, 0x02811001, 0x00422001, 0x05943000, 0x05841004, 0x12855001, 0xE0816002,
        0xE0837005},
       {{0, 2}, {4, data}}},
      // cmp r0, #1; addeq r1, r1, #1; subseq r2, r1, #100 (Z clear); addeq r3, r3, #1;
      // add r6, r3, #0
      {"a form that sets the flags ends the run",
       {0xE3500001, 0x02811001, 0x02512064, 0x02833001, 0xE2836000},
       {{0, 1}}},
      // cmp r0, #1; moveq r1, #5; addeq r2, r1, #1; add r3, r1, #0; add r4, r2, #0
      {"a skipped run that fills holders",
       {0xE3500001, 0x03A01005, 0x02812001, 0xE2813000, 0xE2824000},
       {{0, 2}}},
      // cmp r0, #1; addeq r1, r1, #1; addeq r2, r2, #1; then at a label add r3, r1, r2
      {"a skipped run before a label",
       {0xE3500001, 0x02811001, 0x02822001, 0xE0813002},
       {{0, 2}},
       {ARM_HELD_BASE, ARM_HELD_BASE + 12}},
      // add r0, r0, #1; ldr r0, [r6]; add r0, r0, #1
      {"a load into the held register", {0xE2800001, 0xE5960000, 0xE2800001}, {{6, data}}},
      // add r0, r0, #1; cmp r6, #0; ldrne r0, [r6]; add r0, r0, #1
      {"a conditional load into the held register",
       {0xE2800001, 0xE3560000, 0x15960000, 0xE2800001},
       {{6, data}}},
      // add r0, r0, #0; ldmia r0!, {r1}; add r2, r0, #0
      {"LDMIA write-back into the held base", {0xE2800000, 0xE8B00002, 0xE2802000}, {{0, data}}},
      // add r0, r0, #0; stmia r0!, {r1}; add r2, r0, #0
      {"STMIA write-back into the held base", {0xE2800000, 0xE8A00002, 0xE2802000}, {{0, data}}},
      // add r0, r0, #1; pop {r0}; add r0, r0, #1
      {"a pop into the held register", {0xE2800001, 0xE8BD0001, 0xE2800001}},
      // add r0, r0, #1; mul r0, r1, r2; add r0, r0, #1
      {"a multiply into the held register", {0xE2800001, 0xE0000291, 0xE2800001}},
      // add r0, r0, #1; vmov r0, s0; add r0, r0, #1
      {"a VFP transfer into the held register", {0xE2800001, 0xEE100A10, 0xE2800001}},
      // add r0, r0, #1; mcr p15 (interpreted); add r0, r0, #1
      {"the interpreter between two uses",
       {0xE2800001, 0xEE070F15, 0xE2800001},
       {},
       {ARM_HELD_BASE},
       0,
       1},
      // add r2, r2, #0; add r3, r3, #0; movs r6, r7, lsl #1 (its operand and carry in r8d and
      // r9d); add r4, r2, #0; add r5, r3, #0
      {"a form that works in the holders' host registers",
       {0xE2822000, 0xE2833000, 0xE1B06087, 0xE2824000, 0xE2835000},
       {{7, 0x80000001}}},
      // mov r0, #1; mov pc, r2 (to A + 12, a label); mov r0, #2; add r0, r0, #1: a label far away
      // leaves the function without a label table, so the jump goes through the dispatch.
      {"a label reached through the dispatch",
       {0xE3A00001, 0xE1A0F002, 0xE3A00002, 0xE2800001},
       {{2, ARM_HELD_BASE + 12}},
       {ARM_HELD_BASE, ARM_HELD_BASE + 12, ARM_HELD_BASE + 0x10000}},
      // cmp r0, #2; addeq r1, r2, #1; add r3, r2, #0; add r4, r1, #0
      {"a conditional form that fills holders, skipped",
       {0xE3500002, 0x02821001, 0xE2823000, 0xE2814000},
       {{0, 3}, {1, 0x55}, {2, 0x777}}},
      {"the same, run",
       {0xE3500002, 0x02821001, 0xE2823000, 0xE2814000},
       {{0, 2}, {1, 0x55}, {2, 0x777}}},
      // sub r1, r2, r1; eor r3, r4, r3; orr r5, r0, r5
      {"Rd is Rm", {0xE0421001, 0xE0243003, 0xE1805005}, {{0, 0x100}, {5, 0x11}}},
      // and r0, r0, r0; eor r1, r2, r1; sub r1, r2, r1; rsbs r2, r3, r2; adcs r3, r4, r3, lsl #3;
      // sbc r4, r4, r4, asr #32; rsc r5, r5, r0, ror r1; bics r0, r1, r0; mvn r1, r1, lsr #32;
      // teq r2, r2; cmn r3, r3; tst r4, r5; orr r6, r6, r0; add r0, r7, r6; mov r7, r0, rrx;
      // adds r5, r5, #0xFF000000; cmp r5, r1; rsb r3, r3, #0; sbcs r2, r1, #1; movs r0, r0;
      // ands r1, r2, #5
      {"one register on more than one side, and r6 and r7 held nowhere",
       {0xE0000000, 0xE0221001, 0xE0421001, 0xE0732002, 0xE0B43183, 0xE0C44044, 0xE0E55170,
        0xE1D10000, 0xE1E01021, 0xE1320002, 0xE1730003, 0xE1140005, 0xE1866000, 0xE0870006,
        0xE1A07060, 0xE29554FF, 0xE1550001, 0xE2633000, 0xE2D12001, 0xE1B00000, 0xE2121005}},
  };
  arm_testing::Start start = arm_testing::default_start();
  start.s[0] = 0x4242;
  for (const arm_testing::HeldCase& c : cases) arm_testing::expect_held_case(c, start);
}

// A run of instructions under one condition before a label: skipped or run, the blocks on both
// sides of the label are charged.
TEST(ArmHeldRegisters, ASkippedRunChargesTheBlockAfterIt) {
  // cmp r0, #1; addeq r1, r1, #1; addeq r2, r2, #1; then at a label add r3, r1, r2
  const std::vector<std::uint32_t> code = {0xE3500001, 0x02811001, 0x02822001, 0xE0813002};
  const std::set<std::uint32_t> labels = {ARM_HELD_BASE, ARM_HELD_BASE + 12};
  for (const std::uint32_t r0 : {1u, 2u}) {
    arm_testing::Start start = arm_testing::default_start();
    start.r[0] = r0;
    const arm_testing::End end = arm_testing::run_compiled(code, {}, start, true, true, labels);
    EXPECT_EQ(end.exit, castforge::abi::EXIT_SVC);
    // Four instructions and the closing SVC.
    EXPECT_EQ(10000 - end.budget, 5) << "r0 = " << r0;
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64
