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

}  // namespace
}  // namespace velmor::aot::compiler_x64
