// The supervisor-call guest program on the interpreter, with a small run loop that switches
// threads as the System's does: tick when asked, deliver wake results, skip idle time to the
// next deadline.
#include <gtest/gtest.h>

#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/testing/kernel/svc/svc_test_fixture.hpp"
#include "velmor-cpu/src/step.hpp"

namespace velmor::core::kernel::svc {
namespace {

namespace guest = velmor::testing::guest;

// The program takes well under a million steps; the limit turns a hang into a failure.
constexpr std::uint64_t STEP_LIMIT = 5'000'000;
// Ticks between forced reschedules, so a thread that spins without making a call still passes
// through the scheduler.
constexpr std::uint64_t ROTATION_TICKS = 8'192;

struct ProgramRun {
  std::string text;
  // Counts passes of the run loop, which include idle skips and thread exits as well as
  // instructions.
  std::uint64_t steps = 0;
};

ProgramRun run_program() {
  memory::GuestMemory mem{0, 0x4000000};
  Kernel k{0, memory::MemoryRegion::Application, 0x14000000};
  cpu::Cpu cpu;
  RecordingHost host;
  host.cpu = &cpu;
  bool exited = false;
  bool broke = false;
  std::vector<std::uint8_t> debug_text;
  std::set<std::uint32_t> unimplemented;
  std::array<std::uint32_t, RECENT_PC_COUNT> recent{};
  // The context holds references to the locals above, so they must outlive it. This loop records
  // no addresses, so the ring stays zero and its index stays 0.
  SvcContext ctx{cpu, mem, k, host, exited, broke, debug_text, unimplemented, recent, 0};

  // The program's memory comes from BASE, so the title's region starts out unused.
  const auto code = mem.physical().alloc(memory::MemoryRegion::Base, guest::MEMORY_SIZE);
  mem.map(guest::LOAD_ADDRESS, code->phys, guest::MEMORY_SIZE, 7, memory::MemoryKind::Code);
  mem.write_bytes(guest::LOAD_ADDRESS, guest::svc_program_image());
  const std::uint32_t main = k.create_thread("main", guest::LOAD_ADDRESS,
                                             guest::LOAD_ADDRESS + guest::MEMORY_SIZE, 0, 0x30, 0);
  mem.prepare_tls(k.threads[main].tls_address);

  ProgramRun run;
  std::uint64_t rotation_mark = ROTATION_TICKS;
  // A continue still raises steps, so the limit also ends a run that keeps skipping idle time
  // without executing anything.
  for (; run.steps < STEP_LIMIT && !exited && !broke; ++run.steps) {
    if (k.reschedule || !k.current) {
      // Cleared before the tick, so a request raised during the tick survives to the next pass.
      k.reschedule = false;
      k.tick(cpu, cpu.ticks);
    }
    GuestThread* t = k.current_thread();
    if (t == nullptr) {
      const auto deadline = k.next_deadline();
      if (!deadline) {
        ADD_FAILURE() << "every thread waits for good";
        break;
      }
      // The max keeps the clock from running backwards when the deadline has already passed.
      cpu.ticks = std::max(cpu.ticks, *deadline);
      k.reschedule = true;
      continue;
    }
    // Both fields are taken and reset together, so a wake is delivered to the registers once,
    // before the thread's next instruction.
    const WakeResult wake = std::exchange(t->wake_result, WakeResult::None);
    const WaitKind kind = std::exchange(t->wait_kind, WaitKind::NoKind);
    if (wake != WakeResult::None && kind != WaitKind::NoKind) {
      cpu.r[0] = wake == WakeResult::Signalled ? 0 : RESULT_TIMEOUT.raw;
      // Only a signalled wait on many handles reports an index; a timeout leaves r1 as it was.
      if (kind == WaitKind::WaitMany && wake == WakeResult::Signalled) cpu.r[1] = t->wake_index;
    }
    // A thread function that returns lands on this address. It has to be caught before the step,
    // which would try to execute there.
    if (cpu.r[15] == THREAD_RETURN_ADDRESS) {
      k.exit_thread(*k.current);
      continue;
    }
    const cpu::StepOutcome outcome = cpu::step(cpu, mem);
    // One tick per step, counted before the dispatch so that the call already sees it as now.
    ++cpu.ticks;
    if (outcome.is_exit()) {
      const cpu::CpuExit exit = outcome.exit();
      if (exit.kind != cpu::CpuExitKind::Supervisor) {
        ADD_FAILURE() << cpu::debug_string(exit) << "\n" << cpu.fmt_display();
        break;
      }
      dispatch(ctx, exit.svc_number());
    }
    if (cpu.ticks >= rotation_mark) {
      // Counted from the current tick and not from the old mark, so an idle skip across several
      // periods causes one rotation instead of a burst.
      rotation_mark = cpu.ticks + ROTATION_TICKS;
      k.reschedule = true;
    }
  }
  EXPECT_TRUE(exited) << "after " << run.steps << " steps";
  EXPECT_FALSE(broke);
  // The set is compared whole: another unimplemented call in the program fails the test, and so
  // does 0x29 going missing.
  EXPECT_EQ(unimplemented, (std::set<std::uint32_t>{0x29}));
  run.text.assign(debug_text.begin(), debug_text.end());
  return run;
}

TEST(SvcProgram, GuestReachesItsChecks) {
  const ProgramRun run = run_program();
  // The newline comes from output_debug_string. Any further debug text from the program would
  // break the match too.
  EXPECT_EQ(run.text, "svc checks: 40 of 40 passed\n");
}

}  // namespace
}  // namespace velmor::core::kernel::svc
