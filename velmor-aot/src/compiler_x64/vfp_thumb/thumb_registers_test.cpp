// Registers held in host registers across what may change them behind the holder's back: a
// slow path of a guest access, a load, a pop or a block transfer's write-back into the held
// register, the interpreter, a high-register MOV and a label reached through the dispatch, and
// held registers in the single loads and stores, against the interpreter.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/testing/compiler_x64/arm_run_test_support.hpp"

namespace velmor::aot::compiler_x64 {
namespace {

constexpr std::uint32_t HELD_BASE = arm_testing::A;

TEST(ThumbHeldRegisters, WhatChangesAHeldRegisterMatchesTheInterpreter) {
  const std::uint32_t data = testing::DATA + 0x800;
  const std::uint32_t host_page = testing::HOST_PAGE;
  const arm_testing::HeldCase cases[] = {
      // adds r0, #1; ldr r1, [r6]; adds r0, #1; adds r2, r0, #0
      {"a slow path between two uses",
       {0x3001, 0x6831, 0x3001, 0x1C02},
       {{6, host_page}},
       {HELD_BASE},
       1},
      // adds r2, r2, #0; adds r3, r3, #0; ldr r1, [r6] (its callback sets r2); adds r4, r2, #0;
      // adds r5, r3, #0
      {"a load's callback that changes a held register",
       {0x1C12, 0x1C1B, 0x6831, 0x1C14, 0x1C1D},
       {{6, host_page}},
       {HELD_BASE},
       1,
       0,
       {2, 0x2222}},
      // the same with str r1, [r6], whose callback sets r3
      {"a store's callback that changes a held register",
       {0x1C12, 0x1C1B, 0x6031, 0x1C14, 0x1C1D},
       {{6, host_page}},
       {HELD_BASE},
       1,
       0,
       {3, 0x3333}},
      // adds r0, #1; ldr r0, [r6]; adds r0, #1
      {"a load into the held register", {0x3001, 0x6830, 0x3001}, {{6, data}}},
      // adds r0, #1; adds r2, #1; str r1, [r6]; adds r0, #1; adds r2, #1
      {"a store's slow path between two uses",
       {0x3001, 0x3201, 0x6031, 0x3001, 0x3201},
       {{6, host_page}},
       {HELD_BASE},
       1},
      // ldr r4, [r6]; adds r4, #1; ldrh r5, [r6, #2]; adds r5, #1
      {"loads into r4 and r5 through the slow path",
       {0x6834, 0x3401, 0x8875, 0x3501},
       {{6, host_page}},
       {HELD_BASE},
       2},
      // adds r4, #1; adds r5, #1; ldr r0, [r6]; str r1, [r6, #4]; adds r4, #1; adds r5, #1
      {"r4 and r5 across the access's own registers",
       {0x3401, 0x3501, 0x6830, 0x6071, 0x3401, 0x3501},
       {{6, data}}},
      // adds r0, #4; adds r1, #1; str r1, [r0, #0]; ldr r2, [r0, r3]; ldrb r3, [r0, #0];
      // str r0, [r0, r3]; ldr r4, [r0, #0]
      {"held registers as base, offset and value",
       {0x3004, 0x3101, 0x6001, 0x58C2, 0x7803, 0x50C0, 0x6804},
       {{0, data}, {1, 0x122F}, {3, 0}}},
      // adds r0, #0; ldmia r0!, {r1}; adds r2, r0, #0
      {"LDMIA write-back into the held base", {0x3000, 0xC802, 0x1C02}, {{0, data}}},
      // adds r0, #0; stmia r0!, {r1}; adds r2, r0, #0
      {"STMIA write-back into the held base", {0x3000, 0xC002, 0x1C02}, {{0, data}}},
      // adds r0, #1; pop {r0}; adds r0, #1
      {"a pop into the held register", {0x3001, 0xBC01, 0x3001}},
      // adds r0, #1; push {} (interpreted); adds r0, #1
      {"the interpreter between two uses", {0x3001, 0xB400, 0x3001}, {}, {HELD_BASE}, 0, 1},
      // adds r0, #1; mov r0, r8; adds r0, #1
      {"a high-register MOV into the held register", {0x3001, 0x4640, 0x3001}, {{8, 0x1234}}},
      // movs r0, #1; mov pc, r2 (to A + 6, a label); movs r0, #2; adds r0, #1: a label far away
      // leaves the function without a label table, so the jump goes through the dispatch.
      {"a label reached through the dispatch",
       {0x2001, 0x4697, 0x2002, 0x3001},
       {{2, HELD_BASE + 6}},
       {HELD_BASE, HELD_BASE + 6, HELD_BASE + 0x10000}},
      // adds r0, #1; cmp r0, #2; bne +0; adds r0, #1; then the same at a label
      {"a conditional branch, taken and not",
       {0x3001, 0x2802, 0xD100, 0x3001, 0x3001},
       {{0, 1}},
       {HELD_BASE, HELD_BASE + 8}},
      {"the same with the branch taken",
       {0x3001, 0x2802, 0xD100, 0x3001, 0x3001},
       {{0, 5}},
       {HELD_BASE, HELD_BASE + 8}},
      // eors r0, r0; bics r1, r1; muls r2, r2; adcs r3, r3; sbcs r4, r4; cmn r5, r5;
      // adds r6, #1; eors r7, r0; ands r0, r7; subs r1, r0, r5; rsbs r2, r1; mvns r3, r2
      {"one register on both sides, and r6 and r7 held nowhere",
       {0x4040, 0x4389, 0x4352, 0x415B, 0x41A4, 0x42ED, 0x3601, 0x4047, 0x4038, 0x1B41, 0x424A,
        0x43D3}},
  };
  arm_testing::Start start = arm_testing::default_start();
  start.thumb = 1;
  for (const arm_testing::HeldCase& c : cases) arm_testing::expect_held_case(c, start);
}

}  // namespace
}  // namespace velmor::aot::compiler_x64
