// The frame step and the slice: periodic device work, kernel scheduling, idle skips, the
// unmapped-branch check, native runs and interpreted instructions, and the exits they end in.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-core/src/cheats/cheat_engine.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/kernel/svc/system_dispatch.hpp"
#include "velmor-core/src/scan/scan.hpp"
#include "velmor-core/src/system/fetch_and_execute.hpp"
#include "velmor-core/src/system/memory_watch_callbacks.hpp"
#include "velmor-core/src/system/run_loop_internal.hpp"
#include "velmor-core/src/system/service_host.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-memory/core_switches.hpp"

namespace velmor::core {

bool fetch_and_execute(memory::GuestMemory& mem, cpu::Cpu& cpu, cpu::CpuExit& exit) {
  ++cpu.ticks;
  const std::uint32_t a = cpu.r[15];
  const bool thumb = cpu.cpsr.t != 0;
  const std::uint32_t size = thumb ? 2 : 4;
  std::uint32_t instruction = 0;
  if ((a & 0xFFF) > 0x1000 - size) [[unlikely]] {
    // Crosses into the next page.
    mem.settle_read(a, size);
    std::array<std::uint8_t, 4> bytes{};
    mem.read_bytes(a, base::MutableBytes(bytes.data(), size));
    instruction = thumb ? base::load_le<std::uint16_t>(bytes.data())
                        : base::load_le<std::uint32_t>(bytes.data());
  } else {
    memory::HostPage page = mem.fast_read_entry(a >> 12);
    if (page == nullptr) [[unlikely]]
      page = mem.read_page_slow(a, size).page;
    if (page != nullptr) [[likely]] {
      instruction = thumb ? base::load_le<std::uint16_t>(page + (a & 0xFFF))
                          : base::load_le<std::uint32_t>(page + (a & 0xFFF));
    } else if (!thumb && memory::GuestMemory::is_mailbox_address(a)) {
      instruction = mem.mailbox()[(a - memory::HOST_MAILBOX_VADDR) / 4];
    } else {
      mem.note_unmapped(a);
    }
  }
  // The step protocol written out, so the outcome is tested as it comes back: copying it out
  // whole on the common path costs a stalled load per instruction.
  cpu.r[15] = a + 2 * size;
  const cpu::StepOutcome outcome =
      thumb ? cpu::execute_thumb(cpu, mem, instruction) : cpu::execute_arm(cpu, mem, instruction);
  const bool exited = outcome.is_exit();
  if (exited) [[unlikely]]
    exit = outcome.exit();
  if (cpu.pc_written != 0) {
    cpu.pc_written = 0;
  } else {
    cpu.r[15] = a + size;
  }
  return exited;
}

namespace {

log::Logger& core_log() {
  static auto& log = log::logger("velmor_core");
  return log;
}

// Ticks after an exit or a switch before the busy-loop check may look again.
constexpr std::uint64_t BUSY_SETTLE_TICKS = 0x800;
constexpr std::uint32_t SAMPLE_EVERY = 61;

void run_periodic_work(System& s) {
  s.next_periodic_tick = s.cpu.ticks + PERIODIC_INTERVAL;
  const base::PerfTimer timer(base::PerfTime::RunSound);
  s.cpu.exclusive = 0;
  s.reset_busy_check();
  if (s.service_states.dsp.audio_on) {
    services::Dsp::tick(s);
    services::Dsp::signal_interrupts(s);
  }
  services::IrRst::update_shared_memory(s);
  services::IrUser::tick(s);
  services::Camera::tick(s);
  services::Uds::tick(s);
  services::Dlp::tick(s);
}

// The result of the wait the thread comes back from, in its registers.
void deliver_wake(cpu::Cpu& cpu, kernel::GuestThread& t) {
  if (t.wake_result == kernel::WakeResult::None || t.wait_kind == kernel::WaitKind::NoKind) {
    return;
  }
  const auto result = static_cast<std::uint64_t>(t.wake_result);
  constexpr std::uint32_t TIMEOUT = kernel::RESULT_TIMEOUT.raw;
  switch (static_cast<std::uint8_t>(t.wait_kind)) {
    case 0:
    case 2:
      cpu.r[0] = result == 0 ? 0 : TIMEOUT;
      break;
    case 1:
      if (result == 0) {
        cpu.r[0] = 0;
        cpu.r[1] = t.wake_index;
      } else {
        cpu.r[0] = TIMEOUT;
      }
      break;
    case 3:
      cpu.r[0] = (result & 1) == 0 ? 0 : TIMEOUT;
      break;
    default:
      break;
  }
  t.wake_result = kernel::WakeResult::None;
  t.wake_index = 0;
  t.wait_kind = kernel::WaitKind::NoKind;
}

void schedule(System& s) {
  kernel::Kernel& k = *s.kernel;
  k.reschedule = false;
  if (k.tick(s.cpu, s.cpu.ticks)) {
    s.reset_busy_check();
    s.busy_check_tick = std::max(s.busy_check_tick, s.cpu.ticks + BUSY_SETTLE_TICKS);
  }
  if (kernel::GuestThread* t = k.current_thread()) deliver_wake(s.cpu, *t);
}

// Nothing can run: wait for the GPU's work, or skip guest time to the next event.
std::uint8_t idle(System& s, std::optional<std::uint64_t> until) {
  std::vector<std::uint8_t> finished = s.gpu->take_interrupts();
  if (s.gpu->pending() > 0 || !finished.empty()) {
    for (const std::uint8_t code : finished) services::Gsp::raise_gpu_interrupt(s, code);
    s.gpu->wait_idle_or_interrupt();
    s.drain_gpu_events();
    s.kernel->reschedule = true;
    return RUN_CONTINUE;
  }
  const std::uint64_t now = s.cpu.ticks;
  const std::uint64_t target = until.value_or(now + FRAME_TICKS);
  const std::uint64_t t =
      s.service_states.dsp.audio_on ? std::min(target, s.next_periodic_tick) : target;
  const std::optional<std::uint64_t> k = s.kernel->next_deadline();
  s.cpu.ticks = k && *k > now ? std::min(t, *k) : t;
  s.kernel->reschedule = true;
  return RUN_CONTINUE;
}

// Counts a diagnostic at pc; true the first time pc is met. A guest that meets ever new
// addresses stops filling the map at its cap: the addresses past it are neither kept nor
// reported, and the first of them says so.
bool first_at(std::map<std::uint32_t, std::uint32_t>& counts, std::uint32_t pc,
              std::string_view what, log::Once& full) {
  if (const auto it = counts.find(pc); it != counts.end()) {
    ++it->second;
    return false;
  }
  if (counts.size() >= DIAGNOSTIC_PCS_KEPT) {
    if (full.first()) {
      core_log().warn("{} at more than {} addresses; later addresses are not reported", what,
                      DIAGNOSTIC_PCS_KEPT);
    }
    return false;
  }
  counts.emplace(pc, 1);
  return true;
}

void report_unmapped_branch(System& s) {
  const std::uint32_t pc = s.cpu.r[15];
  const std::uint32_t lr = s.cpu.r[14];
  static log::Once full;
  if (!first_at(s.unmapped_branch_pcs, pc, "branches to unmapped memory", full)) return;
  log::Logger& log = core_log();
  log.error("prefetch abort: {} branched to unmapped 0x{:08X} from 0x{:08X}",
            thread_name_or(s.kernel->current_thread(), "?"), pc, lr);
  log.error("{}", s.cpu.fmt_display());
  log.error("the instructions leading here were:");
  const std::vector<std::uint32_t> recent = s.recent_pc_history();
  const std::size_t first = recent.size() > 8 ? recent.size() - 8 : 0;
  for (std::size_t i = first; i < recent.size(); ++i) {
    const std::uint32_t entry = recent[i];
    std::array<std::uint8_t, 8> bytes{};
    s.memory->read_bytes(entry & ~3u, bytes);
    log.error("  0x{:08X} {} [{:02X}]", entry & ~1u, (entry & 1) != 0 ? "T" : "A",
              fmt::join(bytes, ", "));
  }
  s.fatal_errors.push_back(fmt::format("branch to unmapped 0x{:08X} (lr 0x{:08X})", pc, lr));
}

// The watch the interpreter runs under.
memory::MemoryWatch watch_of(System& s) {
  return {memory_watch_on_read, memory_watch_on_write, memory_watch_sync, s.gpu.get(),
          s.kernel->linear_base};
}

std::optional<cpu::CpuExit> interpret(System& s) {
  memory::GuestMemory& mem = *s.memory;
  mem.install_memory_watch(watch_of(s));
  cpu::CpuExit exit;
  const bool exited = fetch_and_execute(mem, s.cpu, exit);
  mem.remove_memory_watch();
  if (exited) return exit;
  return std::nullopt;
}

void skip_instruction(cpu::Cpu& cpu, std::uint32_t pc) {
  cpu.r[15] = pc + (cpu.cpsr.t != 0 ? 2 : 4);
}

void handle_exit(System& s, const cpu::CpuExit& exit) {
  s.reset_busy_check();
  s.busy_check_tick = std::max(s.busy_check_tick, s.cpu.ticks + BUSY_SETTLE_TICKS);
  switch (exit.kind) {
    case cpu::CpuExitKind::Timeout:
      break;
    case cpu::CpuExitKind::Supervisor: {
      const base::PerfTimer timer(base::PerfTime::RunServices);
      s.cpu.exclusive = 0;
      ServiceHost host(s);
      kernel::svc::dispatch(s, host, exit.svc_number());
      break;
    }
    case cpu::CpuExitKind::Undefined: {
      const std::uint32_t pc = exit.word0;
      static log::Once full;
      if (first_at(s.undefined_pcs, pc, "undefined instructions", full)) {
        core_log().error("undefined instruction 0x{:08X} at 0x{:08X}", exit.word1, pc);
        core_log().error("{}", s.cpu.fmt_display());
      }
      skip_instruction(s.cpu, pc);
      break;
    }
    case cpu::CpuExitKind::Breakpoint:
      core_log().warn("bkpt #{} at 0x{:08X}", exit.word1, exit.word0);
      skip_instruction(s.cpu, exit.word0);
      break;
    case cpu::CpuExitKind::Halted:
      s.cpu.halted = 0;
      s.kernel->reschedule = true;
      break;
  }
}

std::uint8_t ended_outcome(const System& s) {
  if (s.process_exited) return RUN_PROCESS_EXITED;
  if (s.break_called) return RUN_BREAK_CALLED;
  return RUN_CONTINUE;
}

// Whether the next slices would only interpret: nothing due, no check armed.
bool only_interpreting(const System& s) {
  const std::uint64_t now = s.cpu.ticks;
  return !s.process_exited && !s.break_called && !s.kernel->reschedule && s.kernel->current &&
         !s.samples && !s.busy_snapshot && now < s.frame_deadline && now < s.next_periodic_tick &&
         now < s.next_forced_tick && now < s.busy_check_tick;
}

// The interpreter's slices in one loop while nothing else would happen in them: each
// records its address, counts and runs one instruction under the memory watch. It stops
// before the next event, at an exit (handled as a slice handles it), at an address with
// native code and where a full slice has something to do. The GPU's finished interrupts wait
// for the next full slice, at most the forced tick's interval away. False when it ran nothing:
// the instruction at r15 needs a full slice (native code, a returned entry function, an
// unmapped address), and nothing was changed.
bool interpret_until_event(System& s, std::uint64_t until) {
  memory::GuestMemory& mem = *s.memory;
  cpu::Cpu& cpu = s.cpu;
  const std::uint64_t end = std::min(
      {until, s.frame_deadline, s.next_periodic_tick, s.next_forced_tick, s.busy_check_tick});
  cpu::CpuExit exit;
  bool exited = false;
  const bool watching_stuck_pcs = s.watching_stuck_pcs;
  native_code::CodeSource* const code = s.code_source.get();
  hints::Hints* const hints = code != nullptr && s.hints ? &*s.hints : nullptr;
  const std::uint64_t start = cpu.ticks;  // each instruction run adds one tick
  mem.install_memory_watch(watch_of(s));
  while (cpu.ticks < end) {
    const std::uint32_t pc = cpu.r[15];
    if (pc == kernel::THREAD_RETURN_ADDRESS || mem.backing_read_entry(pc >> 12) == nullptr) {
      break;
    }
    if (code != nullptr) {
      const std::uint32_t key = pc | (cpu.cpsr.t != 0 ? 1u : 0u);
      if (code->has_code(key)) break;
      if (hints != nullptr) hints->note_interpreted_pc(pc, (key & 1) != 0);
    }
    s.recent_pcs[s.recent_pc_index] = pc | (cpu.cpsr.t != 0 ? 1u : 0u);
    s.recent_pc_index = (s.recent_pc_index + 1) & 63;
    if (watching_stuck_pcs) [[unlikely]]
      s.stuck_report(pc);
    exited = fetch_and_execute(mem, cpu, exit);
    if (exited) [[unlikely]]
      break;
  }
  mem.remove_memory_watch();
  // Counted once for the stretch: nothing but the fetch moves the tick counter here.
  s.interpreted_instructions += cpu.ticks - start;
  if (exited) handle_exit(s, exit);
  if (cpu.ticks >= s.next_forced_tick) {
    s.next_forced_tick = cpu.ticks + FORCED_TICK_INTERVAL;
    s.kernel->reschedule = true;
  }
  return cpu.ticks != start;
}

}  // namespace

void System::reset_busy_check() {
  if (!busy_snapshot) return;
  busy_snapshot.reset();
  memory->remove_write_log();
}

std::uint8_t System::run_frame() {
  reset_busy_check();
  const input::ConsoleInput input = service_states.console_input;
  services::Hid::update_shared_memory(*this, input);
  cheats::CheatEngine::run_frame(*this);
  scan::step(*this);
  const std::uint64_t deadline = frame_deadline;
  native_instructions_frame = 0;
  while (cpu.ticks < deadline) {
    if (only_interpreting(*this) && interpret_until_event(*this, deadline)) {
      if (const std::uint8_t outcome = ended_outcome(*this); outcome != RUN_CONTINUE) {
        return outcome;
      }
      continue;
    }
    const std::uint8_t outcome = run_slice(deadline);
    if (outcome != RUN_CONTINUE) return outcome;
  }
  // From the tick the frame really ended at: an overshoot delays the next frame.
  frame_deadline = cpu.ticks + FRAME_TICKS;
  end_frame();
  return RUN_CONTINUE;
}

std::uint8_t System::run_slice(std::optional<std::uint64_t> until) {
  if (process_exited) return RUN_PROCESS_EXITED;
  if (break_called) return RUN_BREAK_CALLED;
  drain_gpu_events();
  if (cpu.ticks >= frame_deadline) {
    frame_deadline = cpu.ticks + FRAME_TICKS;
    end_frame();
  }
  if (cpu.ticks >= next_periodic_tick) run_periodic_work(*this);
  if (kernel->reschedule || !kernel->current) schedule(*this);

  const kernel::GuestThread* thread = kernel->current_thread();
  if (thread == nullptr) return idle(*this, until);
  const std::uint32_t current = *kernel->current;
  const std::uint32_t pc = cpu.r[15];
  if (pc == kernel::THREAD_RETURN_ADDRESS) {
    kernel->exit_thread(current);
    return RUN_CONTINUE;
  }
  if (memory->backing_read_entry(pc >> 12) == nullptr) {
    report_unmapped_branch(*this);
    kernel->exit_thread(current);
    return RUN_CONTINUE;
  }

  const std::uint32_t key = pc | (cpu.cpsr.t != 0 ? 1u : 0u);
  recent_pcs[recent_pc_index] = key;
  recent_pc_index = (recent_pc_index + 1) & 63;
  if (samples && ++sample_counter % SAMPLE_EVERY == 0) ++(*samples)[{current, pc}];

  std::optional<cpu::CpuExit> exit;
  bool ran_native = false;
  const bool native_code = code_source && code_source->has_code(key);
  if (native_code) {
    const NativeStep step = timed_native_run(*this, until);
    if (step.kind != NativeStep::Kind::NotFound) {
      ran_native = true;
      if (watching_stuck_pcs) [[unlikely]]
        stuck_report(cpu.r[15]);
      reset_busy_check();
      // The next interpreted stretch starts where compiled code left off: its first address is
      // a hint.
      if (hints) hints->noted = false;
      if (step.kind == NativeStep::Kind::Exit) exit = step.exit;
    }
  }
  if (!ran_native) {
    if ((busy_snapshot || cpu.ticks >= busy_check_tick) && busy_loop_check(*this, until)) {
      return RUN_CONTINUE;
    }
    ++interpreted_instructions;
    if (watching_stuck_pcs) [[unlikely]]
      stuck_report(cpu.r[15]);
    if (hints && code_source && !native_code) hints->note_interpreted_pc(pc, (key & 1) != 0);
    exit = interpret(*this);
  }
  if (exit) handle_exit(*this, *exit);

  if (cpu.ticks >= next_forced_tick) {
    // Timers advance and other threads get their turn at least this often.
    next_forced_tick = cpu.ticks + FORCED_TICK_INTERVAL;
    kernel->reschedule = true;
  }
  return ended_outcome(*this);
}

std::vector<std::uint32_t> System::recent_pc_history() const {
  std::vector<std::uint32_t> out;
  for (std::uint64_t j = 0; j < recent_pcs.size(); ++j) {
    const std::uint32_t entry = recent_pcs[(recent_pc_index + j) & 63];
    if (entry != 0) out.push_back(entry);
  }
  return out;
}

std::vector<InterpretedSample> System::interpreted_samples(std::size_t limit) const {
  std::vector<InterpretedSample> out;
  if (!samples) return out;
  for (const auto& [where, count] : *samples) {
    const auto [thread, pc] = where;
    std::string name = thread < kernel->threads.size() ? kernel->threads[thread].name
                                                       : fmt::format("thread {}", thread);
    out.push_back({std::move(name), pc, count});
  }
  std::ranges::stable_sort(out, std::ranges::greater{}, &InterpretedSample::count);
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace velmor::core
