// The CPU state: initial values, mode banking, PC writes, exits and the text forms.
#include "velmor-cpu/src/cpu.hpp"

#include <gtest/gtest.h>

#include "velmor-cpu/src/cpu_format.hpp"

namespace velmor::cpu {
namespace {

// A word of 0x1F is the System mode field with every flag clear. The saved form's golden bytes
// also hold these control and fpexc values, so changing a default here changes that record as
// well.
TEST(Cpu, InitialState) {
  const Cpu cpu;
  EXPECT_EQ(Cpu::psr_word(cpu.cpsr), 0x0000001Fu);
  EXPECT_EQ(cpu.spsr.mode, CpuMode::System);
  for (const Psr& p : cpu.banked_spsr) EXPECT_EQ(p.mode, CpuMode::System);
  EXPECT_EQ(cpu.control, 0x00052078u);
  EXPECT_EQ(cpu.fpexc, 0x40000000u);
  EXPECT_EQ(cpu.ticks, 0u);
  EXPECT_TRUE(cpu.icache_ranges.empty());
}

// The expected word adds up from the top: n and c give 0xA0000000, q 0x08000000, ge 0x000A0000, e
// 0x200, i 0x80, t 0x20 and the Irq mode 0x12.
TEST(Cpu, PsrWordPacksEveryField) {
  Psr p{.n = 1,
        .z = 0,
        .c = 1,
        .v = 0,
        .q = 1,
        .e = 1,
        .a = 0,
        .i = 1,
        .f = 0,
        .t = 1,
        .mode = CpuMode::Irq,
        .ge = 0xA};
  EXPECT_EQ(Cpu::psr_word(p), 0xA80A02B2u);
}

TEST(Cpu, ModeFieldsOutsideTheSevenModesBecomeUser) {
  for (std::uint32_t bits : {0u, 20u, 30u, 1u, 0x1Cu})
    EXPECT_EQ(mode_from_bits(bits), CpuMode::User);
  for (CpuMode m : {CpuMode::User, CpuMode::Fiq, CpuMode::Irq, CpuMode::Supervisor, CpuMode::Abort,
                    CpuMode::Undefined, CpuMode::System}) {
    // The cast works because each enumerator's value is its mode field, such as 0x1F for System.
    EXPECT_EQ(mode_from_bits(static_cast<std::uint32_t>(m)), m);
  }
}

TEST(Cpu, SupervisorBankSurvivesARoundTrip) {
  Cpu cpu;
  cpu.r[13] = 0x5000;
  cpu.r[14] = 0x5004;
  cpu.set_mode(CpuMode::Supervisor);
  EXPECT_EQ(cpu.r[13], 0u);
  cpu.r[13] = 0x9000;
  cpu.r[14] = 0x9004;
  cpu.spsr.n = 1;
  cpu.set_mode(CpuMode::System);
  EXPECT_EQ(cpu.r[13], 0x5000u);
  EXPECT_EQ(cpu.r[14], 0x5004u);
  EXPECT_EQ(cpu.spsr.n, 1) << "System has no SPSR of its own: the record stays";
  // Clearing the live record while in System means that the 1 expected after the next switch can
  // come only from the Supervisor bank.
  cpu.spsr.n = 0;
  cpu.set_mode(CpuMode::Supervisor);
  EXPECT_EQ(cpu.r[13], 0x9000u);
  EXPECT_EQ(cpu.r[14], 0x9004u);
  EXPECT_EQ(cpu.spsr.n, 1);
  EXPECT_EQ(cpu.cpsr.mode, CpuMode::Supervisor);
}

// Entering Fiq from Irq and leaving it to Supervisor shows that r8 to r12 have two sets, Fiq's and
// one shared by the other modes, and not one for each mode.
TEST(Cpu, FiqSwapsR8ToR12AndOtherModesNeverTouchThem) {
  Cpu cpu;
  for (int i = 0; i < 16; ++i) cpu.r[i] = 0x100 + i;
  cpu.set_mode(CpuMode::Irq);
  for (int i = 8; i <= 12; ++i) EXPECT_EQ(cpu.r[i], 0x100u + i);
  cpu.set_mode(CpuMode::Fiq);
  for (int i = 8; i <= 12; ++i) {
    EXPECT_EQ(cpu.r[i], 0u);
    cpu.r[i] = 0xF00 + i;
  }
  cpu.set_mode(CpuMode::Supervisor);
  for (int i = 8; i <= 12; ++i) EXPECT_EQ(cpu.r[i], 0x100u + i);
  cpu.set_mode(CpuMode::Fiq);
  for (int i = 8; i <= 12; ++i) EXPECT_EQ(cpu.r[i], 0xF00u + i);
}

TEST(Cpu, SwitchingToTheCurrentModeChangesNothing) {
  Cpu cpu;
  cpu.set_mode(CpuMode::Abort);
  // These writes make the live registers differ from the Abort bank. A switch that stored them
  // would change banked_sp_lr, and one that loaded the bank would change r or spsr.
  cpu.r[13] = 1;
  cpu.spsr.z = 1;
  cpu.banked_spsr[mode_bank(CpuMode::Abort)].c = 1;
  const Cpu before = cpu;
  cpu.set_mode(CpuMode::Abort);
  EXPECT_EQ(cpu.r, before.r);
  EXPECT_EQ(cpu.spsr, before.spsr);
  EXPECT_EQ(cpu.banked_sp_lr, before.banked_sp_lr);
}

// A plain write keeps the state and aligns to it: 0x1003 becomes 0x1000 in ARM and 0x1002 in
// Thumb. An interworking write lets bit 0 choose the state first, so 0x1003 goes to Thumb at
// 0x1002 and 0x1002 to ARM at 0x1000, whatever the state was before.
TEST(Cpu, PcWrites) {
  struct Case {
    bool thumb;
    bool interworking;
    std::uint32_t value;
    std::uint32_t pc;
    bool thumb_after;
  };
  const Case cases[] = {
      {false, false, 0x1003, 0x1000, false}, {true, false, 0x1003, 0x1002, true},
      {false, true, 0x1003, 0x1002, true},   {false, true, 0x1002, 0x1000, false},
      {true, true, 0x1002, 0x1000, false},
  };
  for (const Case& c : cases) {
    Cpu cpu;
    cpu.cpsr.t = c.thumb ? 1 : 0;
    if (c.interworking) {
      cpu.write_pc_interworking(c.value);
    } else {
      cpu.write_pc(c.value);
    }
    EXPECT_EQ(cpu.r[15], c.pc) << std::hex << c.value;
    EXPECT_EQ(cpu.cpsr.t != 0, c.thumb_after) << std::hex << c.value;
    EXPECT_EQ(cpu.pc_written, 1);
  }
}

TEST(Cpu, TextForm) {
  Cpu cpu;
  for (int i = 0; i < 15; ++i) cpu.r[i] = 0x11111111u * (i % 16);
  cpu.r[10] = 0xDEADBEEF;
  cpu.r[15] = 0x00100004;
  cpu.cpsr.t = 1;
  cpu.cpsr.z = 1;
  cpu.cpsr.c = 1;
  // The heading's pc is the address of the instruction, while r15 reads ahead of it: by 4 in
  // Thumb, so 0x00100004 shows as 0x00100000, and by 8 in ARM, as the second half checks with
  // 0x00100008.
  EXPECT_EQ(fmt::format("{}", cpu),
            "CPU state (pc=0x00100000):\n"
            "  r0 =0x00000000  r1 =0x11111111  r2 =0x22222222  r3 =0x33333333\n"
            "  r4 =0x44444444  r5 =0x55555555  r6 =0x66666666  r7 =0x77777777\n"
            "  r8 =0x88888888  r9 =0x99999999  r10=0xdeadbeef  r11=0xbbbbbbbb\n"
            "  r12=0xcccccccc  r13=0xdddddddd  r14=0xeeeeeeee  r15=0x00100004\n"
            "  cpsr=0x6000003f [-ZC--] mode=System Thumb");
  cpu.cpsr = Psr{.n = 1, .v = 1, .q = 1, .mode = CpuMode::Supervisor};
  cpu.r[15] = 0x00100008;
  const std::string arm = cpu.fmt_display();
  // The heading is 27 characters long with its newline.
  EXPECT_EQ(arm.substr(0, 27), "CPU state (pc=0x00100000):\n");
  EXPECT_EQ(arm.substr(arm.rfind('\n') + 1), "  cpsr=0x98000013 [N--VQ] mode=Supervisor ARM");
}

// Numbers print in decimal, so 0x32 shows as 50 and 0x1234 as 4660.
TEST(CpuExit, TextForms) {
  EXPECT_EQ(debug_string(CpuExit::timeout()), "Timeout");
  EXPECT_EQ(debug_string(CpuExit::supervisor(0x32)), "Supervisor(50)");
  EXPECT_EQ(debug_string(CpuExit::undefined(0x1000, 0xE7F000F0)),
            "Undefined { pc: 4096, opcode: 3891265776 }");
  EXPECT_EQ(debug_string(CpuExit::breakpoint(16, 0x1234)), "Breakpoint { pc: 16, imm: 4660 }");
  EXPECT_EQ(debug_string(CpuExit::halted()), "Halted");
  EXPECT_EQ(debug_string(CONTINUE), "Continue");
}

// The size check fails the build if the outcome grows. Continue is told from an exit by its raw
// kind of -1, and an exit converts to a StepOutcome and back without loss.
TEST(StepOutcome, RawLayoutOfContinueAndExits) {
  static_assert(sizeof(StepOutcome) == 12);
  EXPECT_TRUE(CONTINUE.is_continue());
  EXPECT_EQ(CONTINUE.raw_kind(), -1);
  const StepOutcome swi = CpuExit::supervisor(7);
  EXPECT_TRUE(swi.is_exit());
  EXPECT_EQ(swi.raw_kind(), 1);
  EXPECT_EQ(swi.exit(), CpuExit::supervisor(7));
}

}  // namespace
}  // namespace velmor::cpu
