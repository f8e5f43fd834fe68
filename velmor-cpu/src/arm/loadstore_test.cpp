// ARM loads and stores: one instruction at a time over a flat bus, with every access checked.
#include <gtest/gtest.h>

#include "velmor-cpu/testing/step_case.hpp"

namespace velmor::cpu::testing {
namespace {

// An instruction that does not branch leaves r15 here. The undefined-instruction cases expect it
// too, so r15 has already moved on while the exit still carries CASE_CODE.
constexpr std::uint32_t NEXT = CASE_CODE + 4;
// The low byte is zero, so low address bits seen in an access come from the instruction's offset:
// LDR with #2 must read at 0x1102, not at a rounded 0x1100.
constexpr std::uint32_t DATA = 0x1100;

// Each entry sets registers and memory words, runs one instruction, then gives the expected
// registers and the bus accesses in order. Two offsets need working out. ASR with a zero amount
// field means 32, so r2 = 0x80000000 becomes 0xFFFFFFFF, and subtracting that adds 1 to the base.
// RRX of 8 with carry set gives 0x80000004. The PC-relative load works because r15 reads as
// CASE_CODE + 8, which #-8 brings back to the instruction itself.
TEST(ArmLoadStore, SingleAndExtraTransfers) {
  // One case per entry reads better than one field per line.
  // clang-format off
  const StepCase cases[] = {
      {"LDR r0, [r1, #2] reads the bytes at r1 + 2, no rotation", 0xE5910002, {{1, DATA}},
       {{DATA, 0x44332211}, {DATA + 4, 0x88776655}}, {{0, 0x66554433}, {1, DATA}, {15, NEXT}},
       {r32(DATA + 2, 0x66554433)}},
      {"LDR r0, [r0], #4 keeps the loaded value", 0xE4900004, {{0, DATA}}, {{DATA, 0xCAFEF00D}},
       {{0, 0xCAFEF00D}}, {r32(DATA, 0xCAFEF00D)}},
      {"LDRH r0, [r0], #2 keeps the loaded value", 0xE0D000B2, {{0, DATA}}, {{DATA, 0xCAFEF00D}},
       {{0, 0xF00D}}, {read_access(2, DATA, 0xF00D)}},
      {"LDRSB r0, [r1, #-1]! sign-extends and writes back", 0xE17100D1, {{1, DATA + 1}},
       {{DATA, 0x00000080}}, {{0, 0xFFFFFF80}, {1, DATA}}, {read_access(1, DATA, 0x80)}},
      {"LDRSH r0, [r1, r2]", 0xE19100F2, {{1, DATA}, {2, 2}}, {{DATA, 0x8001FFFF}},
       {{0, 0xFFFF8001}, {1, DATA}}, {read_access(2, DATA + 2, 0x8001)}},
      {"LDRB r0, [r1], -r2, ASR #32 subtracts all ones", 0xE6510042,
       {{1, DATA}, {2, 0x80000000}}, {{DATA, 0x000000AB}}, {{0, 0xAB}, {1, DATA + 1}},
       {read_access(1, DATA, 0xAB)}},
      {"LDR r0, [r1, r2, RRX] shifts the carry in and keeps it", 0xE7910062,
       {{1, DATA}, {2, 8}}, {}, {{0, 0}},
       {r32(DATA + 0x80000004, 0)}, "--C-"},
      {"LDR r0, [pc, #-8] reads the instruction's own word", 0xE51F0008, {},
       {{CASE_CODE, 0xE51F0008}}, {{0, 0xE51F0008}}, {r32(CASE_CODE, 0xE51F0008)}},
      {"STR pc, [r0] stores the address + 12", 0xE580F000, {{0, DATA}}, {}, {{15, NEXT}},
       {w32(DATA, CASE_CODE + 12)}},
      {"STRH pc, [r0] stores the address + 8", 0xE1C0F0B0, {{0, DATA}}, {}, {},
       {write_access(2, DATA, CASE_CODE + 8)}},
      {"STRD r2, [r1, #8]! stores r2, r3 and writes back", 0xE1E120F8,
       {{1, DATA}, {2, 0x11111111}, {3, 0x22222222}}, {}, {{1, DATA + 8}},
       {w32(DATA + 8, 0x11111111), w32(DATA + 12, 0x22222222)}},
      {"STRD r14 stores the address + 8 as r15", 0xE1C0E0F0, {{0, DATA}, {14, 0x1234}}, {}, {},
       {w32(DATA, 0x1234), w32(DATA + 4, CASE_CODE + 8)}},
      {"LDR pc, [sp], #4 with bit 0 set enters Thumb", 0xE49DF004, {{13, DATA}},
       {{DATA, 0x2001}}, {{15, 0x2000}, {13, DATA + 4}}, {r32(DATA, 0x2001)}, "----", nullptr, 1},
      {"LDRB pc with bit 0 set enters Thumb", 0xE5D0F000, {{0, DATA}}, {{DATA, 0x21}},
       {{15, 0x20}}, {read_access(1, DATA, 0x21)}, "----", nullptr, 1},
      {"LDRH pc with bit 0 set stays in ARM", 0xE1D0F0B0, {{0, DATA}}, {{DATA, 0x2001}},
       {{15, 0x2000}}, {read_access(2, DATA, 0x2001)}, "----", nullptr, 0},
      {"LDRD r2, [r0]", 0xE1C020D0, {{0, DATA}}, {{DATA, 5}, {DATA + 4, 6}}, {{2, 5}, {3, 6}},
       {r32(DATA, 5), r32(DATA + 4, 6)}},
      {"LDRD r14 branches to the second word", 0xE1C0E0D0, {{0, DATA}},
       {{DATA, 0xAAAA}, {DATA + 4, 0x3003}}, {{14, 0xAAAA}, {15, 0x3000}},
       {r32(DATA, 0xAAAA), r32(DATA + 4, 0x3003)}, "----", nullptr, 0},
      {"LDRD with Rd = 15 is undefined and touches nothing", 0xE1C0F0D0, {{0, DATA}}, {},
       {{15, NEXT}}, {}, "----", nullptr, -1, CpuExit::undefined(CASE_CODE, 0xE1C0F0D0)},
      {"STRD with Rd = 15 is undefined", 0xE1C0F0F0, {{0, DATA}}, {}, {{15, NEXT}}, {}, "----",
       nullptr, -1, CpuExit::undefined(CASE_CODE, 0xE1C0F0F0)},
      {"SWPB returns the old byte zero-extended", 0xE1420091, {{1, 0x1234567F}, {2, DATA}},
       {{DATA, 0x000000F0}}, {{0, 0xF0}},
       {read_access(1, DATA, 0xF0), write_access(1, DATA, 0x7F)}},
      {"SWP r0, r1, [r2]", 0xE1020091, {{1, 0x12345678}, {2, DATA}}, {{DATA, 0x9ABC}},
       {{0, 0x9ABC}}, {r32(DATA, 0x9ABC), w32(DATA, 0x12345678)}},
  };
  // clang-format on
  for (const StepCase& c : cases) expect_step_case(c, false);
}

// The lowest register always uses the lowest address, whichever way the base moves: LDMDA from
// 0x1108 with two registers gives a new base of 0x1100 and starts reading at 0x1104. For a stored
// base, the list decides: {r0, r1} has r0 below r1, so r1 is stored as 0x1108, while {r1, r2}
// stores the old 0x1100. An empty list makes a single access, yet moves the base by 64.
TEST(ArmLoadStore, BlockTransfers) {
  // One case per entry reads better than one field per line.
  // clang-format off
  const StepCase cases[] = {
      {"LDMIA r0!, {} loads r15 and adds 64", 0xE8B00000, {{0, DATA}}, {{DATA, 0x2000}},
       {{0, DATA + 64}, {15, 0x2000}}, {r32(DATA, 0x2000)}},
      {"STMDB sp!, {} stores the address + 12 at sp - 64", 0xE92D0000, {{13, DATA + 64}}, {},
       {{13, DATA}, {15, NEXT}}, {w32(DATA, CASE_CODE + 12)}},
      {"STMIA r1!, {r0, r1} stores the new base", 0xE8A10003, {{0, 7}, {1, DATA}}, {},
       {{1, DATA + 8}}, {w32(DATA, 7), w32(DATA + 4, DATA + 8)}},
      {"STMIA r1!, {r1, r2} stores the old base", 0xE8A10006, {{1, DATA}, {2, 9}}, {},
       {{1, DATA + 8}}, {w32(DATA, DATA), w32(DATA + 4, 9)}},
      {"STMIA r1, {r0, r1} without writeback stores the base", 0xE8810003, {{0, 7}, {1, DATA}},
       {}, {{1, DATA}}, {w32(DATA, 7), w32(DATA + 4, DATA)}},
      {"LDMIA r1!, {r0, r1} keeps the loaded base", 0xE8B10003, {{1, DATA}},
       {{DATA, 1}, {DATA + 4, 2}}, {{0, 1}, {1, 2}}, {r32(DATA, 1), r32(DATA + 4, 2)}},
      {"LDMDA r0!, {r1, r2}", 0xE8300006, {{0, DATA + 8}}, {{DATA + 4, 1}, {DATA + 8, 2}},
       {{0, DATA}, {1, 1}, {2, 2}}, {r32(DATA + 4, 1), r32(DATA + 8, 2)}},
      {"STMIB r0, {r1, r2}", 0xE9800006, {{0, DATA}, {1, 1}, {2, 2}}, {}, {{0, DATA}},
       {w32(DATA + 4, 1), w32(DATA + 8, 2)}},
      {"LDMIA r0, {r1, pc} with an even word stays in ARM", 0xE8908002, {{0, DATA}},
       {{DATA, 1}, {DATA + 4, 0x2002}}, {{1, 1}, {15, 0x2000}},
       {r32(DATA, 1), r32(DATA + 4, 0x2002)}, "----", nullptr, 0},
      {"LDMIA r0, {pc} with bit 0 set enters Thumb", 0xE8908000, {{0, DATA}}, {{DATA, 0x2003}},
       {{15, 0x2002}}, {r32(DATA, 0x2003)}, "----", nullptr, 1},
  };
  // clang-format on
  for (const StepCase& c : cases) expect_step_case(c, false);
}

// The user-bank forms and the exception return: the state around the bank registers matters.
class ArmBlockModes : public ::testing::Test {
 protected:
  // GoogleTest builds a new object of this class for each test, so no bank contents or mode carry
  // over between tests.
  StepFixture f{false};

  // Registers set before this call belong to the mode being left, and those set after it to the
  // new mode. The tests rely on that order to give the two banks different values.
  void enter(CpuMode mode) {
    f.cpu.set_mode(mode);
    f.bus.clear_accesses();
  }
};

TEST_F(ArmBlockModes, ExceptionReturnTakesTheStateFromThePc) {
  // Supervisor returning to System: T comes from bit 0 of the loaded PC, never from the SPSR.
  for (const std::uint32_t word : {0x3001u, 0x3000u}) {
    // The two mixed pairs, where bit 0 of the word and the saved T differ, are the ones that show
    // which source wins.
    for (const std::uint8_t saved_t : {std::uint8_t{0}, std::uint8_t{1}}) {
      // The step ends in System mode with changed stack pointers, so each combination needs its
      // own fixture.
      StepFixture g{false};
      // This must come before set_mode, which banks the value away; the return has to bring it
      // back.
      g.cpu.r[13] = 0x2222;  // System's sp
      g.cpu.set_mode(CpuMode::Supervisor);
      // Now r13 is Supervisor's own, and serves as the base of the transfer.
      g.cpu.r[13] = DATA;
      // Filled in after the mode switch, because the return reads the SPSR of the mode it leaves.
      g.cpu.spsr = Psr{.n = 1, .c = 1, .q = 1, .t = saved_t, .mode = CpuMode::System, .ge = 5};
      g.bus.poke_u32(DATA, 0x55);
      g.bus.poke_u32(DATA + 4, word);
      // The S bit together with r15 in the list makes this an exception return, so r0 is loaded as
      // an ordinary register.
      EXPECT_EQ(g.step(0xE8FD8001), CONTINUE);  // LDMIA sp!, {r0, pc}^
      EXPECT_EQ(g.cpu.r[0], 0x55u);
      EXPECT_EQ(g.cpu.cpsr.mode, CpuMode::System);
      EXPECT_EQ(g.cpu.r[13], 0x2222u);  // System's bank is back
      // Writeback happens before the mode changes, so the base plus two words lands in
      // Supervisor's bank. Done after the change, it would overwrite System's sp.
      EXPECT_EQ(g.cpu.banked_sp_lr[mode_bank(CpuMode::Supervisor)].r13, DATA + 8);
      EXPECT_EQ(g.cpu.cpsr.n, 1);
      EXPECT_EQ(g.cpu.cpsr.q, 1);
      EXPECT_EQ(g.cpu.cpsr.ge, 5);
      EXPECT_EQ(g.cpu.cpsr.t, word & 1);
      // Thumb clears bit 0 and ARM clears bits 1-0, so both words end up at 0x3000.
      EXPECT_EQ(g.cpu.r[15], word & ((word & 1) != 0 ? ~1u : ~3u));
    }
  }
}

TEST_F(ArmBlockModes, UserBankLoadInIrqFillsTheUserBank) {
  f.cpu.r[13] = 0x1313;  // System/User sp and lr, banked away once in Irq
  f.cpu.r[14] = 0x1414;
  enter(CpuMode::Irq);
  f.cpu.r[0] = DATA;
  // Irq's own values differ from both the user values and the loaded words, so a load into the
  // wrong bank shows up below.
  f.cpu.r[13] = 0xAAAA;
  f.cpu.r[14] = 0xBBBB;
  f.bus.poke_u32(DATA, 0x600D);
  f.bus.poke_u32(DATA + 4, 0x700D);
  // Without r15 in the list the S bit selects the user bank and restores no mode. The base r0 is
  // not banked, so it reads the same in Irq.
  EXPECT_EQ(f.step(0xE8D06000), CONTINUE);  // LDMIA r0, {r13, r14}^
  EXPECT_EQ(f.cpu.r[13], 0xAAAAu);
  EXPECT_EQ(f.cpu.r[14], 0xBBBBu);
  EXPECT_EQ(f.cpu.banked_sp_lr[USER_BANK].r13, 0x600Du);
  EXPECT_EQ(f.cpu.banked_sp_lr[USER_BANK].r14, 0x700Du);
  EXPECT_EQ(f.cpu.cpsr.mode, CpuMode::Irq);
}

TEST_F(ArmBlockModes, UserBankStoreInFiqReadsTheUserRegisters) {
  // Fiq banks r8 to r12 as well as r13 and r14, so this store covers both places where user
  // registers are kept.
  f.cpu.r[8] = 0x0808;
  f.cpu.r[13] = 0x1313;
  enter(CpuMode::Fiq);
  f.cpu.r[0] = DATA;
  // If the transfer read the current bank, 0xF8 and 0xF13 would appear in the accesses.
  f.cpu.r[8] = 0xF8;
  f.cpu.r[13] = 0xF13;
  EXPECT_EQ(f.step(0xE8C02100), CONTINUE);  // STMIA r0, {r8, r13}^
  EXPECT_EQ(f.bus.accesses(), (std::vector{w32(DATA, 0x0808), w32(DATA + 4, 0x1313)}));
}

// System shares its registers with User, so the user-bank form must read the live registers; the
// saved user slots may be stale in this mode.
TEST_F(ArmBlockModes, UserBankStoreInSystemReadsTheCurrentRegisters) {
  f.cpu.r[0] = DATA;
  f.cpu.r[8] = 0x0808;
  f.cpu.r[13] = 0x1313;
  EXPECT_EQ(f.step(0xE8C02100), CONTINUE);
  EXPECT_EQ(f.bus.accesses(), (std::vector{w32(DATA, 0x0808), w32(DATA + 4, 0x1313)}));
}

// The exclusive monitor over a sequence of instructions: each row runs after the previous one.
TEST(ArmLoadStore, ExclusiveMonitor) {
  struct Row {
    const char* name;
    std::uint32_t instruction;
    int r2_after;  // the STREX status; -1 where the row is no STREX
    // The accesses of this row alone, in order; empty for CLREX and for a STREX that fails.
    std::vector<BusAccess> accesses;
  };
  // Rows share one CPU, so the monitor carries over from row to row. The sequences expect it to
  // match on address but not on size, and to be disarmed by a STREX whether that succeeds or
  // fails.
  struct Sequence {
    const char* name;
    std::vector<Row> rows;
  };
  // clang-format off
  const Sequence sequences[] = {
      {"a pair succeeds once",
       {{"LDREX r0, [r1]", 0xE1910F9F, -1, {r32(DATA, 0xAB)}},
        {"STREX r2, r3, [r1]", 0xE1812F93, 0, {w32(DATA, 0x33)}},
        {"STREX again fails and stores nothing", 0xE1812F93, 1, {}}}},
      {"another address fails and disarms",
       {{"LDREX r0, [r1]", 0xE1910F9F, -1, {r32(DATA, 0xAB)}},
        {"STREX r2, r3, [r4] at r1 + 4", 0xE1842F93, 1, {}},
        {"STREX r2, r3, [r1] is disarmed", 0xE1812F93, 1, {}}}},
      {"another size at the same address succeeds",
       {{"LDREX r0, [r1]", 0xE1910F9F, -1, {r32(DATA, 0xAB)}},
        {"STREXB r2, r3, [r1]", 0xE1C12F93, 0, {write_access(1, DATA, 0x33)}}}},
      {"a plain store does not disarm",
       {{"LDREXH r0, [r1]", 0xE1F10F9F, -1, {read_access(2, DATA, 0xAB)}},
        {"STR r3, [r1]", 0xE5813000, -1, {w32(DATA, 0x33)}},
        {"STREXD r2, r6, r7, [r1]", 0xE1A12F96, 0, {w32(DATA, 6), w32(DATA + 4, 7)}}}},
      {"CLREX disarms",
       {{"LDREXB r0, [r1]", 0xE1D10F9F, -1, {read_access(1, DATA, 0xAB)}},
        {"CLREX", 0xF57FF01F, -1, {}},
        {"STREX r2, r3, [r1]", 0xE1812F93, 1, {}}}},
  };
  // clang-format on
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.name);
    // A new CPU for each sequence keeps a monitor left armed by one from affecting the next.
    StepFixture f{false};
    f.cpu.r[1] = DATA;
    f.cpu.r[3] = 0x33;
    f.cpu.r[4] = DATA + 4;
    f.cpu.r[6] = 6;
    f.cpu.r[7] = 7;
    // The byte, halfword and word at DATA all read as 0xAB, so exclusive loads of those sizes
    // expect the same value.
    f.bus.poke_u32(DATA, 0xAB);
    for (const Row& row : s.rows) {
      SCOPED_TRACE(row.name);
      // The previous row moved r15 on, so each row is put back at the same address.
      f.cpu.r[15] = CASE_CODE;
      // Neither 0 nor 1, so a STREX that forgets to write its status cannot pass.
      f.cpu.r[2] = 0xDEAD;
      EXPECT_EQ(f.step(row.instruction), CONTINUE);
      if (row.r2_after >= 0) {
        EXPECT_EQ(f.cpu.r[2], static_cast<std::uint32_t>(row.r2_after));
      }
      EXPECT_EQ(f.bus.accesses(), row.accesses);
    }
  }
}

TEST(ArmLoadStore, ExclusiveLoadArmsAndZeroExtends) {
  StepFixture f{false};
  // The halfword at DATA + 2 is 0xFFFF, which sign extension would turn into 0xFFFFFFFF.
  f.cpu.r[1] = DATA + 2;
  f.bus.poke_u32(DATA, 0xFFFF0000);
  EXPECT_EQ(f.step(0xE1F10F9F), CONTINUE);  // LDREXH r0, [r1]
  EXPECT_EQ(f.cpu.r[0], 0xFFFFu);
  EXPECT_EQ(f.cpu.exclusive, 1);
  EXPECT_EQ(f.cpu.exclusive_address, DATA + 2);

  f.cpu.r[15] = CASE_CODE;
  f.bus.poke_u32(DATA + 8, 0x11);
  // Bit 0 is set, yet this load must stay in ARM state and clear both low bits, giving 0x3000. LDR
  // into r15 would enter Thumb with the same word.
  f.bus.poke_u32(DATA + 12, 0x3003);
  f.cpu.r[1] = DATA + 8;
  EXPECT_EQ(f.step(0xE1B1EF9F), CONTINUE);  // LDREXD r14, [r1]: the second word is the PC
  EXPECT_EQ(f.cpu.r[14], 0x11u);
  EXPECT_EQ(f.cpu.r[15], 0x3000u);
  EXPECT_EQ(f.cpu.cpsr.t, 0);

  f.cpu.r[15] = CASE_CODE;
  // A doubleword pair starting at r15 has no second register, so LDREXD here and STREXD below are
  // both undefined.
  EXPECT_EQ(f.step(0xE1B1FF9F), StepOutcome{CpuExit::undefined(CASE_CODE, 0xE1B1FF9F)});
  // An undefined instruction also moves r15 on, and the expected exit names CASE_CODE, so r15 is
  // reset first.
  f.cpu.r[15] = CASE_CODE;
  EXPECT_EQ(f.step(0xE1A12F9F), StepOutcome{CpuExit::undefined(CASE_CODE, 0xE1A12F9F)});
}

}  // namespace
}  // namespace velmor::cpu::testing
