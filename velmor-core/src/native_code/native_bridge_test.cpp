// The bridge over a counting library and over stand-ins for compiled code: budgets and charges,
// the stops, the write-back of flags, the host's floating-point mode and the cached miss.
#include "velmor-core/src/native_code/native_bridge.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <functional>
#include <string>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "testing/native/harness/standin_image.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::native_code {
namespace {

namespace abi = castforge::abi;

// Calls of the counting library's functions.
std::uint32_t bridge_calls = 0;

// At 0x1000: counts itself in r1 and stays there, one instruction a call.
void count_in_place(abi::Context* ctx) {
  ++bridge_calls;
  ctx->r[1] += 1;
  ctx->budget -= 1;
}
// At 0x2000: five instructions, then the supervisor call 0x32.
void five_then_svc(abi::Context* ctx) {
  ++bridge_calls;
  ctx->budget -= 5;
  ctx->r[15] = 0x2004;
  ctx->svc = 0x32;
  ctx->exit = abi::EXIT_SVC;
}
// At 0x3000: ten instructions, then out of budget by its own word.
void ten_then_budget(abi::Context* ctx) {
  ++bridge_calls;
  ctx->budget -= 10;
  ctx->exit = abi::EXIT_BUDGET;
}
// At 0x4000: far more than any budget here.
void overspend(abi::Context* ctx) {
  ++bridge_calls;
  ctx->budget -= 1000;
}
// At 0x5000: flag bytes that are not 0 or 1.
void odd_flags(abi::Context* ctx) {
  ++bridge_calls;
  ctx->n = 7;
  ctx->z = 0;
  ctx->c = 2;
  ctx->v = 255;
  ctx->q = 9;
  ctx->ge = 0xA;
  ctx->exclusive = 5;
  ctx->exclusive_address = 0x1FF80000;
  ctx->svc = 0x99;
  ctx->tls = 0x1234;
  ctx->budget -= 1;
  ctx->exit = abi::EXIT_BUDGET;
}
// At 0x6000: sets FPSCR to round toward zero and goes on at 0x6004, which notes the MXCSR.
void set_round_to_zero(abi::Context* ctx) {
  ++bridge_calls;
  *ctx->fpscr = 0x00C00000;
  ctx->r[2] = _mm_getcsr();
  ctx->budget -= 1;
  ctx->r[15] = 0x6004;
}
void note_mxcsr(abi::Context* ctx) {
  ++bridge_calls;
  ctx->r[3] = _mm_getcsr();
  ctx->budget -= 1;
  ctx->exit = abi::EXIT_BUDGET;
}
// At 0x7000: unwinds to 0x7100, where there is no code.
void unwind_to_nowhere(abi::Context* ctx) {
  ++bridge_calls;
  ctx->budget -= 1;
  ctx->r[15] = 0x7100;
  ctx->exit = abi::EXIT_UNWIND;
}
// At 0x8000: hands the undefined instruction at 0x00100010 to the interpreter.
void interpret_undefined(abi::Context* ctx) {
  ++bridge_calls;
  ctx->budget -= 1;
  ctx->host->interpret(ctx, 0x00100010, 0xE7F000F0);
}
// At 0x9001 (Thumb): two instructions into r3.
void thumb_pair(abi::Context* ctx) {
  ++bridge_calls;
  ctx->r[3] = 0x77;
  ctx->budget -= 2;
  ctx->exit = abi::EXIT_BUDGET;
}

const abi::Entry COUNTING[] = {
    {0x1000, count_in_place}, {0x2000, five_then_svc},     {0x3000, ten_then_budget},
    {0x4000, overspend},      {0x5000, odd_flags},         {0x6000, set_round_to_zero},
    {0x6004, note_mxcsr},     {0x7000, unwind_to_nowhere}, {0x8000, interpret_undefined},
    {0x9001, thumb_pair},
};

LibraryCodeSource counting_library() {
  auto library =
      abi::RurodiriroLibrary::check_abi(abi::KESTLE_ABI, COUNTING, std::size(COUNTING), nullptr, 0);
  EXPECT_TRUE(library) << library.error();
  return LibraryCodeSource(std::move(*library));
}

// Guest memory with ARM code at 0x00100000 for the stand-ins: mov r0, #1; add r0, r0, #2;
// svc #0x32; b .; then an undefined instruction.
struct BridgeMemory {
  memory::GuestMemory memory{0, 0x4000000};
  BridgeMemory() {
    memory.map(0x00100000, 0x20001000, 0x1000,
               memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE,
               memory::MemoryKind::Private);
    const std::uint32_t code[] = {0xE3A00001, 0xE2800002, 0xEF000032, 0xEAFFFFFE, 0xE7F000F0};
    for (std::uint32_t i = 0; i < std::size(code); ++i)
      memory.write_u32(0x00100000 + 4 * i, code[i]);
  }
};

struct BridgeCase {
  const char* name;
  bool aot;
  std::uint32_t key;
  std::uint64_t ticks;
  std::uint64_t charged;
  NativeStopKind stop;
  std::function<void(const cpu::Cpu&, const NativeRun&)> check;
  std::uint64_t lockstep = 0;
};

TEST(NativeBridge, BudgetsStopsAndWriteBack) {
  const BridgeCase cases[] = {
      {"the budget is spent", false, 0x1000, 7, 7, NativeStopKind::Budget,
       [](const cpu::Cpu& cpu, const NativeRun&) { EXPECT_EQ(cpu.r[1], 7u); }},
      // The budget is capped at 0x7FFFFFFF, the charge is still the ticks less what is left.
      {"ticks above the cap",
       false,
       0x3000,
       0x1'0000'0000,
       0x8000'000B,
       NativeStopKind::Budget,
       {}},
      {"an overspent budget charges all ticks", false, 0x4000, 40, 40, NativeStopKind::Budget, {}},
      {"a supervisor call", false, 0x2000, 100, 5, NativeStopKind::Svc,
       [](const cpu::Cpu& cpu, const NativeRun& run) {
         EXPECT_EQ(run.svc, 0x32u);
         EXPECT_EQ(cpu.r[15], 0x2004u);
       }},
      {"unwound to no code", false, 0x7000, 100, 1, NativeStopKind::Budget,
       [](const cpu::Cpu& cpu, const NativeRun&) { EXPECT_EQ(cpu.r[15], 0x7100u); }},
      {"a pending exit wins over the unwind", false, 0x8000, 100, 1, NativeStopKind::Exit,
       [](const cpu::Cpu&, const NativeRun& run) {
         EXPECT_EQ(run.exit.kind, cpu::CpuExitKind::Undefined);
         EXPECT_EQ(run.exit.pc(), 0x00100010u);
       }},
      {"Thumb code by its key", false, 0x9001, 100, 2, NativeStopKind::Budget,
       [](const cpu::Cpu& cpu, const NativeRun&) { EXPECT_EQ(cpu.r[3], 0x77u); }},
      {"no code at all", false, 0xA000, 100, 0, NativeStopKind::Budget, {}},
      {"a compiled block and its supervisor call", true, 0x00100000, 100, 3, NativeStopKind::Svc,
       [](const cpu::Cpu& cpu, const NativeRun& run) {
         EXPECT_EQ(run.svc, 0x32u);
         EXPECT_EQ(cpu.r[0], 3u);
         EXPECT_EQ(cpu.r[15], 0x0010000Cu);
       }},
      {"a verified block and its supervisor call", true, 0x00100000, 100, 3, NativeStopKind::Svc,
       [](const cpu::Cpu& cpu, const NativeRun& run) {
         EXPECT_EQ(run.svc, 0x32u);
         EXPECT_EQ(cpu.r[0], 3u);
       },
       1},
      {"a verified block longer than the budget", true, 0x00100000, 2, 0, NativeStopKind::Budget,
       [](const cpu::Cpu& cpu, const NativeRun& run) {
         EXPECT_EQ(cpu.r[15], 0x00100000u);
         EXPECT_EQ(run.block, 3u);
       },
       1},
      {"a block longer than the budget runs nothing", true, 0x00100000, 2, 0,
       NativeStopKind::Budget,
       [](const cpu::Cpu& cpu, const NativeRun& run) {
         EXPECT_EQ(cpu.r[0], 0u);
         EXPECT_EQ(cpu.r[15], 0x00100000u);
         EXPECT_EQ(run.block, 3u);
       }},
  };
  for (const BridgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeMemory mem;
    LibraryCodeSource library = counting_library();
    auto runtime = testing::native::standin_runtime(0x00100000, 0x00100010);
    ASSERT_TRUE(runtime) << runtime.error();
    AotCodeSource aot(std::move(*runtime));
    cpu::Cpu cpu;
    cpu.r[15] = c.key & ~1u;
    cpu.cpsr.t = static_cast<std::uint8_t>(c.key & 1);
    cpu.r[9] = 0x99;
    cpu.ticks = 1000;
    const std::uint32_t mxcsr = _mm_getcsr();
    const NativeRun run = c.aot ? run_aot(aot, cpu, mem.memory, c.ticks, c.lockstep)
                                : run_library(library, cpu, mem.memory, c.ticks);
    EXPECT_EQ(run.charged, c.charged);
    EXPECT_EQ(run.stop, c.stop);
    EXPECT_EQ(cpu.ticks, 1000 + c.charged);
    EXPECT_EQ(cpu.r[9], 0x99u);
    EXPECT_EQ(_mm_getcsr(), mxcsr);
    if (c.check) c.check(cpu, run);
  }
}

TEST(NativeBridge, FlagBytesComeBackAsZeroOrOneAndTheMonitorAsItIs) {
  BridgeMemory mem;
  LibraryCodeSource library = counting_library();
  cpu::Cpu cpu;
  cpu.r[15] = 0x5000;
  cpu.cpsr.z = 1;
  cpu.cpsr.t = 0;
  cpu.tpidruro = 0x5555;
  const NativeRun run = run_library(library, cpu, mem.memory, 10);
  EXPECT_EQ(run.charged, 1u);
  EXPECT_EQ((std::array{cpu.cpsr.n, cpu.cpsr.z, cpu.cpsr.c, cpu.cpsr.v, cpu.cpsr.q}),
            (std::array<std::uint8_t, 5>{1, 0, 1, 1, 1}));
  EXPECT_EQ(cpu.cpsr.ge, 0xA);
  EXPECT_EQ(cpu.exclusive, 1);
  EXPECT_EQ(cpu.exclusive_address, 0x1FF80000u);
  EXPECT_EQ(cpu.tpidruro, 0x5555u) << "tls is not copied back";
}

TEST(NativeBridge, AChangedRoundingModeReachesTheNextFunctionAndTheEntryModeReturns) {
  BridgeMemory mem;
  LibraryCodeSource library = counting_library();
  cpu::Cpu cpu;
  cpu.r[15] = 0x6000;
  cpu.fpscr = 0x00400000;  // toward plus infinity on entry
  const std::uint32_t mxcsr = _mm_getcsr();
  const NativeRun run = run_library(library, cpu, mem.memory, 10);
  EXPECT_EQ(run.charged, 2u);
  EXPECT_EQ((cpu.r[2] >> 13) & 3, 2u) << "RMode 1 is RC 2";
  EXPECT_EQ((cpu.r[3] >> 13) & 3, 3u) << "toward zero for the next function";
  EXPECT_EQ(cpu.r[3] & ~0xE040u, mxcsr & ~0xE040u) << "masks and flags stay";
  EXPECT_EQ(_mm_getcsr(), mxcsr);
  EXPECT_EQ(cpu.fpscr, 0x00C00000u) << "FPSCR is shared, not copied";
}

TEST(NativeBridge, AMissIsCachedAndAPendingExitIsTakenOnce) {
  BridgeMemory mem;
  LibraryCodeSource library = counting_library();
  cpu::Cpu cpu;
  cpu.r[15] = 0xA000;
  EXPECT_EQ(run_library(library, cpu, mem.memory, 10).charged, 0u);
  EXPECT_EQ(library.slot(0xA000).address, 0xA000u);
  EXPECT_EQ(library.slot(0xA000).code, nullptr);

  // The undefined instruction stops one call; the next call starts with no pending exit.
  cpu.r[15] = 0x8000;
  EXPECT_EQ(run_library(library, cpu, mem.memory, 10).stop, NativeStopKind::Exit);
  cpu.r[15] = 0x1000;
  const std::uint32_t before = bridge_calls;
  const NativeRun run = run_library(library, cpu, mem.memory, 3);
  EXPECT_EQ(run.stop, NativeStopKind::Budget);
  EXPECT_EQ(bridge_calls - before, 3u);
}

}  // namespace
}  // namespace velmor::core::native_code
