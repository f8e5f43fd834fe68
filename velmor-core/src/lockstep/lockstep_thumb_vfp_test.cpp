// Small Thumb and VFP programs compiled by the compile driver and run through the bridge with
// every block verified (lockstep 1): no mismatch, the end the interpreter reaches alone, and the
// values each case is about.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "testing/native/harness/kernel_harness.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/x64/driver.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-core/src/native_code/native_bridge.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::lockstep::thumb_vfp {
namespace {

namespace harness = velmor::testing::native;

// The text fills the first page of the mapping; programs, return stubs and data sit at fixed
// offsets from it. A program starting at A has 0x700 bytes before it would run into RET_ARM.
constexpr std::uint32_t TEXT = 0x00100000;  // an ARM root of discovery
constexpr std::uint32_t TEXT_SIZE = 0x1000;
constexpr std::uint32_t A = TEXT + 0x100;          // each program's start
constexpr std::uint32_t RET_ARM = TEXT + 0x800;    // svc 1
constexpr std::uint32_t RET_THUMB = TEXT + 0x810;  // svc 2
// Two pages above TEXT, so stores through DATA leave the code alone. It is also page-aligned,
// which the page-crossing case relies on.
constexpr std::uint32_t DATA = TEXT + 0x2000;
// Eight 4 KiB pages: text in the first, DATA at the start of the third, the initial stack pointer
// at the start of the fourth.
constexpr std::uint32_t MEMORY_SIZE = 0x8000;
constexpr std::uint32_t FZ = 1u << 24;
constexpr std::uint32_t ONE = 0x3F800000;
constexpr std::uint32_t TWO = 0x40000000;
constexpr std::uint32_t THREE = 0x40400000;

// What a case checks besides the comparison with the interpreter.
enum class Field : std::uint8_t { R, S, Fpscr, Thumb, Svc, Nzcv, Interpreted };
// One expected value of the verified run. `index` picks the register for R and S; for the other
// fields value_of ignores it, and field() sets it to 0.
struct Want {
  Field field;
  std::uint32_t index;
  std::uint32_t value;
};
Want reg(std::uint32_t r, std::uint32_t value) {
  return {Field::R, r, value};
}
Want single(std::uint32_t s, std::uint32_t value) {
  return {Field::S, s, value};
}
Want field(Field f, std::uint32_t value) {
  return {f, 0, value};
}

// One program with its start state. Registers and singles not listed keep the patterns start_cpu
// gives them, so a case names just the inputs it depends on. The later members have defaults, so a
// case can stop its initializer early.
struct ProgramCase {
  const char* name;
  bool thumb;
  std::vector<std::uint32_t> code;  // halfwords or words from A
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers = {};
  std::uint32_t flags = 0;  // N Z C V in bits 3-0
  std::vector<std::pair<std::uint32_t, std::uint32_t>> singles = {};
  std::vector<Want> wants = {};
  std::vector<std::uint32_t> hints = {};  // more function starts, bit 0: Thumb
  aot::compiler_x64::CompileOptions options = {};
};

// Builds the text page, used both for compiling and for filling guest memory, so the compiler and
// the interpreter see the same bytes. Unused space stays zero.
std::vector<std::uint8_t> text_of(const ProgramCase& c) {
  std::vector<std::uint8_t> text(TEXT_SIZE, 0);
  // Stores little-endian, low byte first: the Thumb halfword 0xDF02 becomes 02 DF. With size 2 the
  // upper half of `value` is dropped.
  const auto put = [&text](std::uint32_t at, std::uint32_t value, std::uint32_t size) {
    for (std::uint32_t i = 0; i < size; ++i)
      text[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::uint32_t unit = c.thumb ? 2 : 4;
  put(0, 0xEF0000FF, 4);  // the text's first word: svc 255
  for (std::size_t i = 0; i < c.code.size(); ++i) {
    put(A - TEXT + static_cast<std::uint32_t>(unit * i), c.code[i], unit);
  }
  // The two stubs end a program with different svc numbers, so a case can tell from the number
  // which return address, and with it which instruction set, was reached.
  put(RET_ARM - TEXT, 0xEF000001, 4);
  put(RET_THUMB - TEXT, 0xDF02, 2);
  return text;
}

std::unique_ptr<memory::GuestMemory> program_memory(const ProgramCase& c) {
  auto memory = std::make_unique<memory::GuestMemory>(0, 0x4000000);
  memory->map(TEXT, 0x20100000, MEMORY_SIZE,
              memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE,
              memory::MemoryKind::Private);
  std::vector<std::uint8_t> bytes(MEMORY_SIZE);
  // 13 is odd, so the pattern runs through all 256 byte values before repeating: a load from a
  // slightly wrong address yields different data. DATA itself begins 05 12 1F 2C.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const std::vector<std::uint8_t> text = text_of(c);
  // Laid over the pattern, so the first page is exactly the compiled text and the pattern starts
  // at TEXT + 0x1000.
  std::copy(text.begin(), text.end(), bytes.begin());
  memory->write_bytes(TEXT, bytes);
  return memory;
}

// Both runs start from this state, which depends on the case alone; any difference at the end
// therefore comes from execution.
cpu::Cpu start_cpu(const ProgramCase& c) {
  cpu::Cpu cpu;
  // Each register gets its number in every byte (r3 is 0x03030303), so a mixed-up register shows
  // in the result. r0 becomes 0, which the BEQ case uses as its "not written" value.
  for (std::uint32_t i = 0; i < 15; ++i) cpu.r[i] = 0x01010101u * i;
  cpu.r[13] = DATA + 0x1000;
  cpu.r[14] = RET_ARM;
  for (const auto& [r, value] : c.registers) cpu.r[r] = value;
  // Set after the case's registers, so a case cannot move the entry away from A, the address
  // compiled() hints.
  cpu.r[15] = A;
  cpu.cpsr.t = c.thumb ? 1 : 0;
  // For example, flags 0x3 clears N and Z and sets C and V.
  cpu.cpsr.n = static_cast<std::uint8_t>((c.flags >> 3) & 1);
  cpu.cpsr.z = static_cast<std::uint8_t>((c.flags >> 2) & 1);
  cpu.cpsr.c = static_cast<std::uint8_t>((c.flags >> 1) & 1);
  cpu.cpsr.v = static_cast<std::uint8_t>(c.flags & 1);
  // Distinct finite values from s0 = 0.5 upwards: s9 is 0x3F900000, s16 is 0x40000000 (2.0) and
  // s17 is 0x40100000 (2.25). The LEN cases compute with these.
  for (std::uint32_t i = 0; i < 32; ++i) cpu.s[i] = 0x3F000000 + i * 0x00100000;
  for (const auto& [s, value] : c.singles) cpu.s[s] = value;
  return cpu;
}

std::unique_ptr<native_code::AotCodeSource> compiled(const ProgramCase& c) {
  const std::vector<std::uint8_t> text = text_of(c);
  aot::x64::CompileRequest request;
  request.code_set.text = {TEXT, 1, TEXT_SIZE};
  request.code = text;
  request.options = c.options;
  request.hint_addresses = c.hints;
  // Bit 0 carries the instruction set, as in BX targets. Without this hint, discovery from the ARM
  // word at TEXT, a lone svc, would have no branch leading to A.
  request.hint_addresses.push_back(A | (c.thumb ? 1 : 0));
  auto runtime = aot::runtime::AotRuntime::load(aot::x64::compile_aot_image(request));
  EXPECT_TRUE(runtime) << runtime.error();
  return std::make_unique<native_code::AotCodeSource>(std::move(*runtime));
}

// Bounds both loops, so a program that never reaches an exit ends with an empty `exit` and fails
// the assertion in expect_program instead of hanging the test.
constexpr int STEP_LIMIT = 100000;

// Copies out the whole mapping, text included, so a stray store outside DATA shows up in the
// comparison too.
harness::KernelEnd finish(cpu::Cpu cpu, std::optional<cpu::CpuExit> exit,
                          memory::GuestMemory& memory, std::uint64_t native_runs) {
  harness::KernelEnd end{cpu, exit, std::vector<std::uint8_t>(MEMORY_SIZE), native_runs};
  memory.read_bytes(TEXT, end.memory);
  return end;
}

// The reference run: the interpreter alone, one instruction at a time, on memory and a Cpu of its
// own, so nothing it writes reaches the verified run.
harness::KernelEnd run_interpreted(const ProgramCase& c) {
  auto memory = program_memory(c);
  cpu::Cpu cpu = start_cpu(c);
  std::optional<cpu::CpuExit> exit;
  for (int n = 0; n < STEP_LIMIT && !exit; ++n) {
    const cpu::StepOutcome outcome = cpu::step(cpu, *memory);
    if (outcome.is_exit()) exit = outcome.exit();
  }
  return finish(cpu, exit, *memory, 0);
}

// Native calls of 64 ticks with every block verified, the interpreter where no code is.
harness::KernelEnd run_verified(const ProgramCase& c, native_code::AotCodeSource& source) {
  auto memory = program_memory(c);
  cpu::Cpu cpu = start_cpu(c);
  std::optional<cpu::CpuExit> exit;
  std::uint64_t runs = 0;
  for (int n = 0; n < STEP_LIMIT && !exit; ++n) {
    // The lookup key is the pc with the Thumb bit in bit 0, so ARM and Thumb code at one address
    // stay apart.
    if (source.has_code(cpu.r[15] | (cpu.cpsr.t != 0 ? 1u : 0u))) {
      const native_code::NativeRun run = native_code::run_aot(source, cpu, *memory, 64, 1);
      // Counts calls, including those that charge nothing; expect_program just needs it to be
      // above zero.
      ++runs;
      // An svc comes back as a stop kind with its number; it is turned into the same CpuExit the
      // interpreter reports, so both ends can be compared directly.
      if (run.stop == native_code::NativeStopKind::Svc) {
        exit = cpu::CpuExit::supervisor(run.svc);
      } else if (run.stop == native_code::NativeStopKind::Exit) {
        exit = run.exit;
      }
      // A call that neither exited nor charged an instruction left the program where it was.
      // Falling through to one interpreted step gets past that spot; repeating the call would use
      // up STEP_LIMIT.
      if (exit || run.charged > 0) continue;
    }
    const cpu::StepOutcome outcome = cpu::step(cpu, *memory);
    if (outcome.is_exit()) exit = outcome.exit();
  }
  return finish(cpu, exit, *memory, runs);
}

std::uint32_t value_of(const harness::KernelEnd& end, const Want& want, std::uint64_t interpreted) {
  switch (want.field) {
    case Field::R:
      return end.cpu.r[want.index];
    case Field::S:
      return end.cpu.s[want.index];
    case Field::Fpscr:
      return end.cpu.fpscr;
    case Field::Thumb:
      return end.cpu.cpsr.t;
    case Field::Svc:
      // An svc number has at most 24 bits, so 0xFFFFFFFF for a missing exit can match no expected
      // number.
      return end.exit ? end.exit->svc_number() : 0xFFFFFFFF;
    case Field::Nzcv:
      // Packed as in ProgramCase::flags, N in bit 3 down to V in bit 0: N, C and V set give 0xB.
      return std::uint32_t{end.cpu.cpsr.n} << 3 | std::uint32_t{end.cpu.cpsr.z} << 2 |
             std::uint32_t{end.cpu.cpsr.c} << 1 | end.cpu.cpsr.v;
    default:
      return static_cast<std::uint32_t>(interpreted);
  }
}

// Runs one case both ways, then checks three things: equal ends, proof that native code ran and
// was verified, and the case's own values. The last catches an error that the interpreter and the
// compiled code share.
void expect_program(const ProgramCase& c) {
  SCOPED_TRACE(c.name);
  auto source = compiled(c);
  // The counter keeps growing from case to case, so the check below compares with this snapshot,
  // not with zero.
  const std::uint64_t blocks = native_code::lockstep_stats().blocks;
  const harness::KernelEnd want = run_interpreted(c);
  const harness::KernelEnd got = run_verified(c, *source);
  // Leaves this function alone on failure; the loops in the tests go on with the next case, and
  // SCOPED_TRACE names the one that failed.
  ASSERT_TRUE(want.exit && want.exit->kind == cpu::CpuExitKind::Supervisor);
  EXPECT_EQ(harness::kernel_end_differences(want, got), "");
  EXPECT_GT(got.native_runs, 0u);
  // Without this a case could pass with its blocks never verified, since the interpreter steps in
  // wherever native code does not move.
  EXPECT_GT(native_code::lockstep_stats().blocks, blocks);
  for (const Want& w : c.wants) {
    EXPECT_EQ(value_of(got, w, source->interpreted_instructions()), w.value)
        << "field " << static_cast<int>(w.field) << " " << w.index;
  }
}

// The expected numbers follow from the encodings. ADD pc, for one, reads pc as A + 4, so r1 holds
// RET_THUMB - (A + 4). In the first case the last shift, ASRS by 32, fills r2 with the sign and
// sets N and C, while V stays from the start flags: 0xB.
TEST(LockstepThumb, CasesMatchUnderVerification) {
  const std::vector<ProgramCase> cases = {
      {"LSLS #0 keeps C and V; LSRS #0 and ASRS #0 shift by 32",
       true,
       {0x0008, 0x0811, 0x1012, 0xDF00},
       {{1, 0x80000000}, {2, 0x80000001}},
       0x3,
       {},
       {reg(0, 0x80000000), reg(1, 0), reg(2, 0xFFFFFFFF), field(Field::Nzcv, 0xB)}},
      {"NEGS of 0 sets Z and C",
       true,
       {0x4242, 0xDF00},
       {{0, 0}},
       0,
       {},
       {field(Field::Nzcv, 0x6)}},
      {"ADD pc, r1 stays in Thumb state",
       true,
       {0x448F, 0xDF00},
       {{1, RET_THUMB - (A + 4)}},
       0,
       {},
       {field(Field::Svc, 2), field(Field::Thumb, 1)}},
      {"BX r1 with bit 0 clear goes to ARM",
       true,
       {0x4708, 0xDF00},
       {{1, RET_ARM}},
       0,
       {},
       {field(Field::Svc, 1), field(Field::Thumb, 0)}},
      // blx r1; svc 0; ...; at A + 8: mov r0, lr; bx lr.
      {"BLX r1 sets r14 to the address + 3 and comes back",
       true,
       {0x4788, 0xDF00, 0, 0, 0x4670, 0x4770},
       {{1, (A + 8) | 1}},
       0,
       {},
       {reg(0, A + 3), field(Field::Svc, 0)},
       {(A + 8) | 1}},
      // At A + 2: ldr r0, [pc, #4] reads A + 8.
      {"LDR r0, [pc, #4] at the address + 2, folded",
       true,
       {0x46C0, 0x4801, 0xDF00, 0, 0xF00D, 0xCAFE},
       {},
       0,
       {},
       {reg(0, 0xCAFEF00D)}},
      {"the same loaded at run time",
       true,
       {0x46C0, 0x4801, 0xDF00, 0, 0xF00D, 0xCAFE},
       {},
       0,
       {},
       {reg(0, 0xCAFEF00D)},
       {},
       {false, true}},
      {"PUSH {} runs in the interpreter",
       true,
       {0xB400, 0xDF00},
       {},
       0,
       {},
       {field(Field::Interpreted, 1)}},
      {"POP {} runs in the interpreter",
       true,
       {0xBC00, 0xDF00},
       {},
       0,
       {},
       {field(Field::Interpreted, 1)}},
      {"LDMIA r0!, {} adds 64", true, {0xC800, 0xDF00}, {{0, DATA}}, 0, {}, {reg(0, DATA + 64)}},
      {"POP {r4, pc} of an even word returns in ARM state",
       true,
       {0xB510, 0x2401, 0xBD10},
       {{14, RET_ARM}},
       0,
       {},
       {field(Field::Svc, 1), field(Field::Thumb, 0)}},
      {"POP {r4, pc} of an odd word stays in Thumb state",
       true,
       {0xB510, 0x2401, 0xBD10},
       {{14, RET_THUMB | 1}},
       0,
       {},
       {field(Field::Svc, 2)}},
  };
  for (const ProgramCase& c : cases) expect_program(c);
}

// Each branch runs with Z clear and Z set (flags 0x4), so both the taken path and the fall-through
// are verified.
TEST(LockstepThumb, ConditionalBranchesInAndOutOfTheFunction) {
  for (const std::uint32_t flags : {0x0u, 0x4u}) {
    // beq A + 4; movs r0, #1; movs r1, #2; svc 0.
    expect_program({"BEQ to a label",
                    true,
                    {0xD000, 0x2001, 0x2102, 0xDF00},
                    {},
                    flags,
                    {},
                    {reg(0, flags != 0 ? 0 : 1), reg(1, 2)}});
    // beq A + 0x20, another function: movs r1, #5; svc 3.
    std::vector<std::uint32_t> code = {0xD00E, 0x2001, 0xDF00};
    // The branch target is A + 4 + 2 * 0x0E = A + 0x20, which is halfword 16. Padding to 16
    // entries puts the next push_back exactly there, and the hint makes it a function start of its
    // own.
    code.resize(16, 0);
    code.push_back(0x2105);
    code.push_back(0xDF03);
    expect_program({"BEQ out of the function",
                    true,
                    code,
                    {},
                    flags,
                    {},
                    {field(Field::Svc, flags != 0 ? 3 : 0)},
                    {(A + 0x20) | 1}});
  }
}

// VMSR_R0 copies r0 into FPSCR, so a case picks its mode through r0. Rounding toward zero makes 1
// / 3 0x3EAAAAAA, where nearest gives 0x3EAAAAAB. LEN 1 means two elements: s9 = s17 + s0 = 2.25 +
// 0.5 = 2.75 (0x40300000), s0 being a scalar from the first bank. With LEN 0, s9 keeps its start
// value. The VLDR reads from DATA + 0xFFC, four bytes on each side of the page end.
TEST(LockstepVfp, CasesMatchUnderVerification) {
  constexpr std::uint32_t VMSR_R0 = 0xEEE10A10;
  constexpr std::uint32_t SVC = 0xEF000000;
  const std::vector<ProgramCase> cases = {
      {"VADD of subnormals under FZ gives zero",
       false,
       {VMSR_R0, 0xEE321A03, SVC},
       {{0, FZ}},
       0,
       {{4, 0x00400000}, {6, 0x00400000}},
       {single(2, 0)}},
      {"VADD of subnormals without FZ",
       false,
       {VMSR_R0, 0xEE321A03, SVC},
       {{0, 0}},
       0,
       {{4, 0x00400000}, {6, 0x00400000}},
       {single(2, 0x00800000)}},
      {"VDIV 1 / 3 after VMSR RMode 3",
       false,
       {VMSR_R0, 0xEE800A81, SVC},
       {{0, 3u << 22}},
       0,
       {{1, ONE}, {2, THREE}},
       {single(0, 0x3EAAAAAA)}},
      {"VCVT.F32.U32 of 0xFFFFFFFF",
       false,
       {0xEEB80A60, SVC},
       {},
       0,
       {{1, 0xFFFFFFFF}},
       {single(0, 0x4F800000)}},
      {"LEN 1: VADD s8, s16, s0 adds two elements",
       false,
       {VMSR_R0, 0xEE384A00, SVC},
       {{0, 1u << 16}},
       0,
       {},
       {single(9, 0x40300000)}},
      {"LEN 0: one element",
       false,
       {VMSR_R0, 0xEE384A00, SVC},
       {{0, 0}},
       0,
       {},
       {single(9, 0x3F900000)}},
      {"VLDMIA r1!, {d1-d2} with imm8 5 adds 20",
       false,
       {0xECB11B05, SVC},
       {{1, DATA}},
       0,
       {},
       {reg(1, DATA + 20)}},
      {"VLDR d1, [r1, #8] across a page end", false, {0xED911B02, SVC}, {{1, DATA + 0xFF4}}},
  };
  for (const ProgramCase& c : cases) expect_program(c);
  // vcmp.f32 s0, s1; vmrs APSR_nzcv, fpscr; moveq r0, #1; movlt r1, #1 (N != V: unordered
  // too); svc.
  const struct {
    // `nzcv` is the flag nibble VCMP produces; FPSCR holds it in bits 31-28, so "equal" expects
    // 0x60000000 there. The program never writes FPSCR otherwise, so its remaining bits must be
    // zero.
    const char* name;
    std::uint32_t s0, s1, nzcv;
  } rows[] = {{"unordered", 0x7FC00000, ONE, 0x3},
              {"less", ONE, TWO, 0x8},
              {"equal", TWO, TWO, 0x6},
              {"greater", TWO, ONE, 0x2}};
  for (const auto& row : rows) {
    // r1 is cleared because its start pattern is 0x01010101, and a skipped MOVLT must leave 0. An
    // unordered result has N = 0 and V = 1, so N != V holds and MOVLT runs, as it does for "less".
    expect_program(
        {row.name,
         false,
         {0xEEB40A60, 0xEEF1FA10, 0x03A00001, 0xB3A01001, SVC},
         {{0, 0}, {1, 0}},
         0,
         {{0, row.s0}, {1, row.s1}},
         {field(Field::Nzcv, row.nzcv), field(Field::Fpscr, row.nzcv << 28),
          reg(0, row.nzcv == 0x6 ? 1 : 0), reg(1, row.nzcv == 0x8 || row.nzcv == 0x3 ? 1 : 0)}});
  }
}

}  // namespace
}  // namespace velmor::core::lockstep::thumb_vfp
