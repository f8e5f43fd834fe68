// Native runs: the budget up to the next event, the frame's allowance of full-speed
// instructions, and the stop mapped to the run loop's step.
#include <algorithm>
#include <chrono>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-core/src/system/run_loop_internal.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/core_switches.hpp"

namespace velmor::core {
namespace {

// Past the allowance each native instruction costs this many ticks.
constexpr std::uint64_t SLOW_TICKS_PER_INSTRUCTION = 8;
constexpr double SLOW_RUN_MS = 20.0;

}  // namespace

std::uint64_t native_event_budget(std::uint64_t ticks, std::uint64_t end) {
  return end > ticks ? end - ticks : 1;
}

NativeStep System::run_rurodiriro(std::optional<std::uint64_t> until) {
  const std::uint32_t key = cpu.r[15] | (cpu.cpsr.t != 0 ? 1u : 0u);
  if (!code_source || !code_source->has_code(key)) return {};

  std::uint64_t end = std::min(frame_deadline, next_periodic_tick);
  const std::optional<std::uint64_t> k = kernel->next_deadline();
  if (k && *k <= cpu.ticks) {
    kernel->reschedule = true;
    return {NativeStep::Kind::Continue, {}};
  }
  if (k) end = std::min(end, *k);
  // Without a current thread every ready thread counts as another.
  if (kernel->other_thread_ready()) end = std::min(end, next_forced_tick);
  if (until) end = std::min(end, *until);
  std::uint64_t budget = native_event_budget(cpu.ticks, end);

  const std::uint64_t allowance = memory::fast_frame();
  const bool slow = allowance != 0 && native_instructions_frame >= allowance;
  if (slow) {
    budget = std::max<std::uint64_t>(budget / SLOW_TICKS_PER_INSTRUCTION, 1);
  } else if (allowance != 0) {
    budget = std::max<std::uint64_t>(std::min(budget, allowance - native_instructions_frame), 1);
  }

  memory->install_memory_watch(memory_watch());
  native_code::NativeRun run = code_source->run(cpu, *memory, budget);
  if (run.stop == native_code::NativeStopKind::Budget && run.charged == 0 && run.block > budget) {
    // Compiled code pays for a whole block first: a budget short of the next block would hand
    // the rest of the frame to the interpreter, so that one block runs, past the budget.
    run = code_source->run(cpu, *memory, run.block);
  }
  memory->remove_memory_watch();
  native_instructions += run.charged;
  native_instructions_frame += run.charged;
  if (slow && run.charged > 0 && cpu.ticks < end) {
    // Up to the event at most; a run that already went past it never moves time back.
    cpu.ticks = std::min(cpu.ticks + (SLOW_TICKS_PER_INSTRUCTION - 1) * run.charged, end);
  }
  if (k && cpu.ticks >= *k) kernel->reschedule = true;

  switch (run.stop) {
    case native_code::NativeStopKind::Budget:
      if (run.charged == 0) {
        // Found code but ran none: the interpreter takes this address without a hint.
        if (hints) hints->noted = true;
        return {};
      }
      return {NativeStep::Kind::Continue, {}};
    case native_code::NativeStopKind::Svc:
      return {NativeStep::Kind::Exit, cpu::CpuExit::supervisor(run.svc)};
    case native_code::NativeStopKind::Exit:
      break;
  }
  return {NativeStep::Kind::Exit, run.exit};
}

NativeStep timed_native_run(System& s, std::optional<std::uint64_t> until) {
  const std::uint32_t entry = s.cpu.r[15];
  const std::uint64_t instructions = s.native_instructions;
  const std::uint64_t ticks = s.cpu.ticks;
  const auto start = std::chrono::steady_clock::now();
  const NativeStep step = s.run_rurodiriro(until);
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  base::add_perf_time(base::PerfTime::RunCode, static_cast<std::uint64_t>(ns));
  const double ms = static_cast<double>(ns) / 1e6;
  static auto& slow_log = log::logger("velmor_core::slow");
  if (ms >= SLOW_RUN_MS && slow_log.enabled(log::Level::Warn)) {
    const std::uint64_t ran = s.native_instructions - instructions;
    slow_log.warn(
        "rurodiriro code from {:08X} ran {:.0f} ms, to {:08X}, on {}, {} instructions, {} "
        "cycles, {:.0f} MIPS",
        entry, ms, s.cpu.r[15], thread_description(s.kernel->current_thread()), ran,
        s.cpu.ticks - ticks, static_cast<double>(ran) / ms / 1000.0);
  }
  return step;
}

}  // namespace velmor::core
