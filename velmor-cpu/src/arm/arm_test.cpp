// The ARM executor's edge cases, one instruction at a time under the step protocol.
#include "velmor-cpu/src/arm/arm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::cpu {
namespace {

// Each test here runs ARM instructions against a Cpu whose registers and status are set by hand,
// then compares the state left behind with worked values. Most go through run, which places the
// word at AT in a flat bus and calls step; the pc_written test calls execute_arm itself, because
// step clears that field before returning. The large table builds a new Cpu for each row, while
// several later tests keep one Cpu across calls so that an instruction starts from the state its
// predecessor left.
constexpr std::uint32_t AT = 0x1000;  // every instruction runs from here

using Regs = std::vector<std::pair<int, std::uint32_t>>;

// Assigns all five flags, so a letter that is missing clears its flag. The order of letters is
// free, and the mode, mask and Thumb fields stay as they were.
void set_flags(Psr& p, std::string_view letters) {
  p.n = letters.find('N') != std::string_view::npos;
  p.z = letters.find('Z') != std::string_view::npos;
  p.c = letters.find('C') != std::string_view::npos;
  p.v = letters.find('V') != std::string_view::npos;
  p.q = letters.find('Q') != std::string_view::npos;
}

// The letters come out in the fixed order NZCVQ, so an expected string must use that order too:
// "ZCV" can match, "VCZ" cannot.
std::string flags(const Psr& p) {
  std::string out;
  if (p.n != 0) out += 'N';
  if (p.z != 0) out += 'Z';
  if (p.c != 0) out += 'C';
  if (p.v != 0) out += 'V';
  if (p.q != 0) out += 'Q';
  return out;
}

// The bus is new on each call but the Cpu is the caller's, so registers and status carry over
// between calls while memory does not. The Thumb bit is not reset here.
StepOutcome run(Cpu& cpu, std::uint32_t instruction) {
  testing::FlatBus bus(0, 0x4000);
  bus.poke_u32(AT, instruction);
  // This is the instruction's own address. The executor sees r15 eight bytes further on, which is
  // why the rows expect AT + 8 for a plain read of the pc.
  cpu.r[15] = AT;
  const StepOutcome outcome = step(cpu, bus);
  // The fetch is the one access allowed, so an instruction that loads or stores data cannot be
  // tested through this helper.
  EXPECT_EQ(bus.accesses().size(), 1u) << "only the fetch touches memory";
  return outcome;
}

// The defaults describe an instruction that simply falls through to the next word in ARM state, so
// a row spells out the last three fields only when it branches or exits.
struct ArmCase {
  const char* name;
  std::uint32_t instruction;
  Regs in;
  const char* flags_in;
  // Only the registers that change. One that is not listed must still hold its input value, and
  // r15 is given by pc instead.
  Regs out;
  const char* flags_out;  // exactly these of NZCVQ set afterwards
  StepOutcome outcome = CONTINUE;
  // An absolute address. For "B backwards" the offset is -2 words, so AT + 8 - 8 gives AT, a
  // branch to itself.
  std::uint32_t pc = AT + 4;
  std::uint8_t thumb = 0;
};

TEST(ArmExecutor, EdgeCases) {
  // Some results worked out. RSCS with carry clear is 3 + ~1 + 0, which wraps to 1 with a carry
  // out. UMAAL with all ones gives (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1, the largest value
  // that fits. In "QDADD saturated double" 0xBFFFFFFF doubles past the low limit and becomes
  // 0x80000000, and adding 0x7FFFFFFF gives 0xFFFFFFFF, so Q comes from the doubling alone.
  const ArmCase cases[] = {
      // Arithmetic flags.
      {"ADDS overflow", 0xE0910002, {{1, 0x7FFFFFFF}, {2, 1}}, "", {{0, 0x80000000}}, "NV"},
      {"SUBS 0 - 1", 0xE0510002, {{1, 0}, {2, 1}}, "", {{0, 0xFFFFFFFF}}, "N"},
      {"CMP equal", 0xE1510002, {{1, 5}, {2, 5}}, "NV", {}, "ZC"},
      {"ADCS wraps to 0", 0xE0B10002, {{1, 0xFFFFFFFF}, {2, 0}}, "C", {{0, 0}}, "ZC"},
      {"SBCS 0 - 0 borrow", 0xE0D10002, {{1, 0}, {2, 0}}, "", {{0, 0xFFFFFFFF}}, "N"},
      {"RSCS", 0xE0F10002, {{1, 1}, {2, 3}}, "", {{0, 1}}, "C"},
      {"no S: flags kept", 0xE0810002, {{1, 0x7FFFFFFF}, {2, 1}}, "ZQ", {{0, 0x80000000}}, "ZQ"},
      {"logical keeps V", 0xE1B00001, {{1, 0}}, "VC", {{0, 0}}, "ZCV"},
      {"imm rotation sets C", 0xE3B004FF, {}, "", {{0, 0xFF000000}}, "NC"},
      {"imm without rotation keeps C", 0xE3B000FF, {}, "C", {{0, 0xFF}}, "C"},
      // The shifter's amount-0 and large-amount rules.
      {"LSR #0 is LSR #32", 0xE1B00021, {{1, 0x80000000}}, "", {{0, 0}}, "ZC"},
      {"ASR #0 is ASR #32", 0xE1B00041, {{1, 0x80000000}}, "", {{0, 0xFFFFFFFF}}, "NC"},
      {"ROR #0 is RRX", 0xE1B00061, {{1, 2}}, "C", {{0, 0x80000001}}, "N"},
      {"LSL #0 keeps C", 0xE1B00001, {{1, 2}}, "C", {{0, 2}}, "C"},
      {"LSL by 32", 0xE1B00211, {{1, 1}, {2, 32}}, "", {{0, 0}}, "ZC"},
      {"LSL by 33", 0xE1B00211, {{1, 1}, {2, 33}}, "C", {{0, 0}}, "Z"},
      {"LSR by 32", 0xE1B00231, {{1, 0x80000000}, {2, 32}}, "", {{0, 0}}, "ZC"},
      {"ASR by 40", 0xE1B00251, {{1, 0x80000000}, {2, 40}}, "", {{0, 0xFFFFFFFF}}, "NC"},
      {"ROR by 32", 0xE1B00271, {{1, 0x80000000}, {2, 32}}, "", {{0, 0x80000000}}, "NC"},
      {"ROR by 0 in a register", 0xE1B00271, {{1, 3}, {2, 0x100}}, "C", {{0, 3}}, "C"},
      {"ROR by 36", 0xE1B00271, {{1, 0x10}, {2, 36}}, "", {{0, 1}}, ""},
      // r15 as an operand.
      {"Rn = pc with a register shift", 0xE08F0211, {{1, 0}, {2, 0}}, "", {{0, AT + 12}}, ""},
      {"Rm = pc with a register shift", 0xE1A0021F, {{2, 0}}, "", {{0, AT + 12}}, ""},
      {"Rm = pc with an immediate shift", 0xE1A0000F, {}, "", {{0, AT + 8}}, ""},
      // Writes to r15.
      {"MOV pc stays in ARM state", 0xE1A0F000, {{0, 0x2001}}, "", {}, "", CONTINUE, 0x2000},
      {"BX enters Thumb", 0xE12FFF10, {{0, 0x2001}}, "", {}, "", CONTINUE, 0x2000, 1},
      {"BX to ARM", 0xE12FFF10, {{0, 0x2006}}, "", {}, "", CONTINUE, 0x2004},
      {"BLX r14 uses the old r14",
       0xE12FFF3E,
       {{14, 0x2001}},
       "",
       {{14, AT + 4}},
       "",
       CONTINUE,
       0x2000,
       1},
      {"B backwards", 0xEAFFFFFE, {}, "", {}, "", CONTINUE, AT},
      {"BL", 0xEB000002, {}, "", {{14, AT + 4}}, "", CONTINUE, AT + 16},
      {"BLX imm", 0xFA000001, {}, "", {{14, AT + 4}}, "", CONTINUE, AT + 12, 1},
      {"BLX imm with H", 0xFB000001, {}, "", {{14, AT + 4}}, "", CONTINUE, AT + 14, 1},
      {"condition failed", 0x1A000010, {}, "Z", {}, "Z"},
      {"condition passed", 0x0A000010, {}, "Z", {}, "Z", CONTINUE, AT + 8 + 0x40},
      // Direct writes of r15 do not stick.
      {"MUL into pc", 0xE00F0291, {{1, 3}, {2, 5}}, "", {}, ""},
      {"CLZ into pc", 0xE16FFF11, {{1, 1}}, "", {}, ""},
      {"MRS into pc", 0xE10FF000, {}, "", {}, ""},
      // Multiplies.
      {"MULS", 0xE0100291, {{1, 0x10000}, {2, 0x10000}}, "CV", {{0, 0}}, "ZCV"},
      {"MLA", 0xE0203291, {{1, 3}, {2, 5}, {3, 7}}, "", {{0, 22}}, ""},
      {"UMULLS Z tests 64 bits",
       0xE0910392,
       {{2, 0x10000}, {3, 0x10000}},
       "Z",
       {{0, 0}, {1, 1}},
       ""},
      {"SMULLS sign",
       0xE0D10392,
       {{2, 0xFFFFFFFF}, {3, 1}},
       "",
       {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}},
       "N"},
      {"UMLAL", 0xE0A10392, {{0, 0xFFFFFFFF}, {1, 0}, {2, 1}, {3, 1}}, "", {{0, 0}, {1, 1}}, ""},
      {"SMLAL",
       0xE0E10392,
       {{0, 0}, {1, 0}, {2, 0xFFFFFFFE}, {3, 3}},
       "",
       {{0, 0xFFFFFFFA}, {1, 0xFFFFFFFF}},
       ""},
      {"UMAAL",
       0xE0410392,
       {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}},
       "",
       {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}},
       ""},
      {"long form RdHi = RdLo: RdHi wins",
       0xE0810392,
       {{2, 0x10000}, {3, 0x30000}},
       "",
       {{1, 3}},
       ""},
      {"SMLABB sets Q",
       0xE1010382,
       {{2, 0x7FFF}, {3, 0x7FFF}, {0, 0x7FFFFFFF}},
       "",
       {{1, 0xBFFF0000}},
       "Q"},
      {"SMLATB", 0xE10103A2, {{2, 0xFFFF0000}, {3, 5}, {0, 1}}, "", {{1, 0xFFFFFFFC}}, ""},
      {"SMULWB", 0xE12103A2, {{2, 0x80000000}, {3, 2}}, "", {{1, 0xFFFF0000}}, ""},
      {"SMLAWT sets Q",
       0xE12104C2,
       {{2, 0x7FFFFFFF}, {4, 0x00010000}, {0, 0x7FFFFFFF}},
       "",
       {{1, 0x80007FFE}},
       "Q"},
      {"SMLALBB",
       0xE1410382,
       {{0, 0xFFFFFFFF}, {1, 0}, {2, 2}, {3, 0xFFFF}},
       "",
       {{0, 0xFFFFFFFD}, {1, 0}},
       ""},
      {"SMULTT", 0xE16103E2, {{2, 0xFFFE0000}, {3, 0x00030000}}, "Q", {{1, 0xFFFFFFFA}}, "Q"},
      // CLZ and saturation.
      {"CLZ of 0", 0xE16F0F11, {{1, 0}}, "", {{0, 32}}, ""},
      {"CLZ", 0xE16F0F11, {{1, 0x00010000}}, "", {{0, 15}}, ""},
      {"QADD saturates", 0xE1020051, {{1, 0x7FFFFFFF}, {2, 1}}, "", {{0, 0x7FFFFFFF}}, "Q"},
      {"QSUB saturates low", 0xE1220051, {{1, 0x80000000}, {2, 1}}, "", {{0, 0x80000000}}, "Q"},
      {"QADD keeps Q", 0xE1020051, {{1, 1}, {2, 1}}, "Q", {{0, 2}}, "Q"},
      {"QDADD doubling saturates",
       0xE1420051,
       {{1, 0}, {2, 0x40000000}},
       "",
       {{0, 0x7FFFFFFF}},
       "Q"},
      {"QDADD saturated double",
       0xE1420051,
       {{1, 0x7FFFFFFF}, {2, 0xBFFFFFFF}},
       "",
       {{0, 0xFFFFFFFF}},
       "Q"},
      {"QDSUB", 0xE1620051, {{1, 10}, {2, 3}}, "", {{0, 4}}, ""},
      // Exits.
      {"SWI", 0xEF000032, {}, "", {}, "", CpuExit::supervisor(0x32)},
      {"BKPT", 0xE1212374, {}, "", {}, "", CpuExit::breakpoint(AT, 0x1234)},
      {"multiply op 011", 0xE0600291, {}, "", {}, "", CpuExit::undefined(AT, 0xE0600291)},
      {"misc 0110", 0xE1200060, {}, "", {}, "", CpuExit::undefined(AT, 0xE1200060)},
      {"MSR form without bit 21", 0xE3000000, {}, "", {}, "", CpuExit::undefined(AT, 0xE3000000)},
      {"SRS", 0xF96D0513, {}, "", {}, "", CpuExit::undefined(AT, 0xF96D0513)},
      {"RFE", 0xF8900A00, {}, "", {}, "", CpuExit::undefined(AT, 0xF8900A00)},
      {"unconditional 001", 0xF2000000, {}, "", {}, "", CpuExit::undefined(AT, 0xF2000000)},
      // No effect.
      {"SETEND BE", 0xF1010200, {}, "", {}, ""},
      {"PLD", 0xF5D1F000, {}, "", {}, ""},
      {"DMB", 0xF57FF05F, {}, "", {}, ""},
  };
  for (const ArmCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cpu cpu;
    for (auto [reg, value] : c.in) cpu.r[reg] = value;
    set_flags(cpu.cpsr, c.flags_in);
    // Copied after the inputs are set and before the run, so each register the row does not
    // mention is expected to be unchanged.
    Cpu expected = cpu;
    for (auto [reg, value] : c.out) expected.r[reg] = value;
    const StepOutcome outcome = run(cpu, c.instruction);
    // Comparing text makes a failure print both outcomes in readable form.
    EXPECT_EQ(debug_string(outcome), debug_string(c.outcome));
    EXPECT_EQ(flags(cpu.cpsr), c.flags_out);
    EXPECT_EQ(cpu.cpsr.t, c.thumb);
    EXPECT_EQ(cpu.pc_written, 0) << "the step protocol clears it";
    // Set after the out list, so the row's pc decides r15. "MUL into pc" thus expects AT + 4 even
    // though the instruction wrote to r15.
    expected.r[15] = c.pc;
    // All sixteen are compared, not just the listed ones, to catch a stray write to another
    // register.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cpu.r[i], expected.r[i]) << "r" << i;
  }
}

TEST(ArmExecutor, PcWrittenIsSetByBranchesAndSwiOnly) {
  struct WrittenCase {
    std::uint32_t instruction;
    std::uint8_t written;
  };
  // The rows that set it are B, SWI and MOV pc. Those that do not are MUL with r15 as destination,
  // BKPT, an undefined multiply and a BNE whose condition fails.
  const WrittenCase cases[] = {{0xEA000000, 1}, {0xEF000001, 1}, {0xE1A0F000, 1}, {0xE00F0291, 0},
                               {0xE1200070, 0}, {0xE0600291, 0}, {0x1A000010, 0}};
  for (const WrittenCase& c : cases) {
    Cpu cpu;
    // Z set makes the NE condition of the last row fail.
    cpu.cpsr.z = 1;
    // No step runs here, so the test itself supplies the r15 that the executor expects, eight
    // bytes past the instruction.
    cpu.r[15] = AT + 8;
    testing::FlatBus bus(0, 0x100);
    (void)execute_arm(cpu, bus, c.instruction);
    EXPECT_EQ(cpu.pc_written, c.written) << std::hex << c.instruction;
  }
}

TEST(ArmExecutor, ExceptionReturnRestoresTheSpsrAndItsBank) {
  Cpu cpu;
  cpu.r[13] = 0x5000;
  // The change of mode banks the 0x5000 just written, so the next two lines fill the Irq copies of
  // r13 and r14.
  cpu.set_mode(CpuMode::Irq);
  cpu.r[13] = 0x6000;
  cpu.r[14] = 0x2001;
  // T is set here, so the odd target 0x2001 should lose only its lowest bit.
  cpu.spsr = Psr{.c = 1, .q = 1, .e = 1, .i = 1, .t = 1, .mode = CpuMode::System, .ge = 5};
  // N and Z are clear in the SPSR and C and Q are set there, so the comparison below fails if the
  // old flags survive.
  set_flags(cpu.cpsr, "NZ");
  run(cpu, 0xE1B0F00E);  // MOVS pc, lr
  EXPECT_EQ(cpu.cpsr,
            (Psr{.c = 1, .q = 1, .e = 1, .i = 1, .t = 1, .mode = CpuMode::System, .ge = 5}));
  EXPECT_EQ(cpu.r[15], 0x2000u) << "aligned for the restored Thumb state";
  EXPECT_EQ(cpu.r[13], 0x5000u);
  // The Irq r13 must be saved on the way out, not just replaced by the restored 0x5000.
  EXPECT_EQ(cpu.banked_sp_lr[mode_bank(CpuMode::Irq)].r13, 0x6000u);
}

TEST(ArmExecutor, ExceptionReturnInSystemModeKeepsTheBanks) {
  Cpu cpu;
  cpu.r[13] = 0x5000;
  // A decoy: System mode already uses this bank, so a return to the same mode that reloaded it
  // would put 0x7000 in r13.
  cpu.banked_sp_lr[USER_BANK].r13 = 0x7000;
  cpu.r[14] = 0x3000;
  cpu.spsr = Psr{.n = 1, .mode = CpuMode::System, .ge = 0xF};
  run(cpu, 0xE1B0F00E);
  EXPECT_EQ(cpu.cpsr, cpu.spsr);
  EXPECT_EQ(cpu.r[13], 0x5000u);
  EXPECT_EQ(cpu.r[15], 0x3000u);
}

TEST(ArmExecutor, MsrFieldsAndPrivilege) {
  {
    SCOPED_TRACE("User mode writes only the flags");
    Cpu cpu;
    cpu.set_mode(CpuMode::User);
    // Has bits set in every field, so a write to ge, e, a, i, f or the mode would show in the
    // result. Only the top five bits get through, and mode 0x10 stays.
    cpu.r[0] = 0xF80F03D3;
    run(cpu, 0xE12FF000);  // MSR CPSR_fsxc, r0
    EXPECT_EQ(Cpu::psr_word(cpu.cpsr), 0xF8000010u);
  }
  {
    SCOPED_TRACE("System mode switches to Supervisor");
    Cpu cpu;
    cpu.r[13] = 0x5000;
    cpu.banked_sp_lr[mode_bank(CpuMode::Supervisor)] = {0x9000, 0x9004};
    // 0xD3 is I (0x80) plus F (0x40) plus mode 0x13, Supervisor.
    cpu.r[0] = 0x000000D3;
    run(cpu, 0xE129F000);  // MSR CPSR_fc, r0
    EXPECT_EQ(Cpu::psr_word(cpu.cpsr), 0x000000D3u);
    EXPECT_EQ(cpu.r[13], 0x9000u);
    EXPECT_EQ(cpu.r[14], 0x9004u);
    // The outgoing r13 goes to the user bank, which System mode shares.
    EXPECT_EQ(cpu.banked_sp_lr[USER_BANK].r13, 0x5000u);
  }
  {
    SCOPED_TRACE("every field, never T");
    Cpu cpu;
    run(cpu, 0xE32EF2FF);  // MSR CPSR_fsx, #0xF000000F: no c field
    EXPECT_EQ(Cpu::psr_word(cpu.cpsr), 0xF000001Fu);
    // Q, all of GE, E, A, I, F, T and mode 31. The result differs from it only by the 0x20 of T,
    // and N, Z, C and V from the previous write are cleared.
    cpu.r[0] = 0x080F03FF;
    run(cpu, 0xE12FF000);
    EXPECT_EQ(Cpu::psr_word(cpu.cpsr), 0x080F03DFu) << "T stays clear; mode 31 is System";
  }
  {
    SCOPED_TRACE("SPSR: any mode, mapped mode number, never T");
    Cpu cpu;
    cpu.set_mode(CpuMode::User);
    cpu.r[0] = 0x000000FE;  // mode 30 is no mode: User
    run(cpu, 0xE16FF000);   // MSR SPSR_fsxc, r0
    EXPECT_EQ(Cpu::psr_word(cpu.spsr), 0x000000D0u);
    EXPECT_EQ(cpu.cpsr.mode, CpuMode::User);
  }
}

TEST(ArmExecutor, MrsReadsCpsrOrSpsr) {
  Cpu cpu;
  cpu.set_mode(CpuMode::Abort);
  cpu.spsr = Psr{.z = 1, .mode = CpuMode::User};
  // GE sits at bits 19 to 16, so 3 reads back as 0x00030000 beside the Abort mode number 0x17.
  cpu.cpsr.ge = 3;
  run(cpu, 0xE10F0000);  // MRS r0, CPSR
  EXPECT_EQ(cpu.r[0], 0x00030017u);
  run(cpu, 0xE14F1000);  // MRS r1, SPSR
  EXPECT_EQ(cpu.r[1], 0x40000010u);
}

TEST(ArmExecutor, ChangeProcessorState) {
  Cpu cpu;
  run(cpu, 0xF10C01C0);  // CPSID aif
  EXPECT_EQ(Cpu::psr_word(cpu.cpsr), 0x000001DFu);
  run(cpu, 0xF1080080);  // CPSIE i
  EXPECT_EQ(Cpu::psr_word(cpu.cpsr), 0x0000015Fu);
  run(cpu, 0xF1020013);  // CPS #Supervisor
  EXPECT_EQ(cpu.cpsr.mode, CpuMode::Supervisor);
  run(cpu, 0xF1020010);  // CPS #User
  EXPECT_EQ(cpu.cpsr.mode, CpuMode::User);
  run(cpu, 0xF10E01D3);  // CPSID aif, #Supervisor: nothing in User mode
  EXPECT_EQ(Cpu::psr_word(cpu.cpsr), 0x00000150u);
}

// A store exclusive needs both the flag and a matching address, so clearing the flag is enough to
// make it fail.
TEST(ArmExecutor, ClrexKeepsTheAddress) {
  Cpu cpu;
  cpu.exclusive = 1;
  cpu.exclusive_address = 0x1234;
  run(cpu, 0xF57FF01F);
  EXPECT_EQ(cpu.exclusive, 0);
  EXPECT_EQ(cpu.exclusive_address, 0x1234u);
}

TEST(ArmExecutor, NeverAdvancesTicks) {
  Cpu cpu;
  cpu.ticks = 41;
  // An ordinary addition, an SWI, an undefined instruction and a branch, so normal completion,
  // exits and jumps are all covered.
  for (std::uint32_t instruction : {0xE0910002u, 0xEF000001u, 0xE0600291u, 0xEA000000u}) {
    run(cpu, instruction);
    EXPECT_EQ(cpu.ticks, 41u);
  }
}

}  // namespace
}  // namespace velmor::cpu
