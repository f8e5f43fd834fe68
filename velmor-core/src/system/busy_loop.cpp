// The busy-loop check: a thread that spins at one address with nothing changing but its own
// stack below sp waits for something only time can bring, so guest time jumps to the next
// event instead of interpreting the loop.
#include <algorithm>

#include "velmor-core/src/system/run_loop_internal.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core {
namespace {

// Waits until no other thread is ready, then records the running thread's registers and starts a
// log of memory writes. Later calls look for the same thread at the same pc, with equal registers
// and writes only in the window below sp. If that matches and no other thread is ready, a
// reschedule is requested and the ticks move to the nearest event still ahead. Too many passes or
// a thread change drop the snapshot and make the next attempt wait longer.
constexpr std::uint64_t NOT_ALONE_RETRY = 0x1000;
constexpr std::uint32_t MAX_PASSES = 4096;
constexpr std::uint64_t MIN_BACK_OFF = 0x10000;
constexpr std::uint64_t MAX_BACK_OFF = 0x200000;
// The window below sp whose changes a busy loop may make (its own locals).
constexpr std::uint32_t STACK_WINDOW = 0x800;

}  // namespace

BusyCpuState BusyCpuState::of(const cpu::Cpu& c) {
  return {c.exclusive,    c.exclusive_address, c.cpsr,        c.spsr,    c.banked_spsr, c.r,
          c.banked_sp_lr, c.fiq_r8_r12,        c.user_r8_r12, c.s,       c.fpscr,       c.fpexc,
          c.tpidrurw,     c.tpidruro,          c.tpidrprw,    c.control, c.halted};
}

bool operator==(const BusyCpuState& a, const BusyCpuState& b) {
  // The address counts only while exclusive is nonzero: two states with exclusive 0 are equal even
  // if their addresses differ.
  const bool monitors = a.exclusive == b.exclusive &&
                        (a.exclusive == 0 || a.exclusive_address == b.exclusive_address);
  return monitors && a.cpsr == b.cpsr && a.spsr == b.spsr && a.banked_spsr == b.banked_spsr &&
         a.r == b.r && a.banked_sp_lr == b.banked_sp_lr && a.fiq_r8_r12 == b.fiq_r8_r12 &&
         a.user_r8_r12 == b.user_r8_r12 && a.s == b.s && a.fpscr == b.fpscr && a.fpexc == b.fpexc &&
         a.tpidrurw == b.tpidrurw && a.tpidruro == b.tpidruro && a.tpidrprw == b.tpidrprw &&
         a.control == b.control && a.halted == b.halted;
}

bool busy_loop_check(System& s, std::optional<std::uint64_t> until) {
  kernel::Kernel& k = *s.kernel;
  if (k.current_thread() == nullptr) return false;
  const std::uint32_t current = *k.current;
  cpu::Cpu& cpu = s.cpu;

  if (!s.busy_snapshot) {
    if (k.other_thread_ready()) {
      s.busy_check_tick = cpu.ticks + NOT_ALONE_RETRY;
      return false;
    }
    s.busy_snapshot = BusySnapshot{BusyCpuState::of(cpu), current, cpu.r[15], 0, false};
    s.memory->install_write_log();
    return false;
  }

  BusySnapshot& snap = *s.busy_snapshot;
  ++snap.passes;
  if (snap.passes > MAX_PASSES || current != snap.thread) {
    s.reset_busy_check();
    // An interval of 0 becomes 0x10000, the next one 0x20000, and so on up to 0x200000, so code
    // that keeps failing the check is logged less often.
    s.busy_interval = std::min(std::max(2 * s.busy_interval, MIN_BACK_OFF), MAX_BACK_OFF);
    s.busy_check_tick = cpu.ticks + s.busy_interval;
    return false;
  }
  if (cpu.r[15] != snap.pc) return false;

  const BusyCpuState now = BusyCpuState::of(cpu);
  if (now != snap.cpu_state) {
    // Registers may still settle after the first snapshot, so one replacement is allowed, with a
    // fresh write log to match. The pass count runs on.
    if (!snap.resnapshotted) {
      snap.resnapshotted = true;
      snap.cpu_state = now;
      s.memory->install_write_log();
    }
    return false;
  }
  const std::uint32_t sp = cpu.r[13];
  if (!s.memory->writes_confined_to(sp >= STACK_WINDOW ? sp - STACK_WINDOW : 0, sp)) return false;

  // A busy loop.
  s.reset_busy_check();
  s.busy_interval = 0;
  s.busy_check_tick = cpu.ticks;
  if (k.other_thread_ready()) return false;
  std::uint64_t target = std::min(s.frame_deadline, s.next_periodic_tick);
  if (until) target = std::min(target, *until);
  if (const std::optional<std::uint64_t> deadline = k.next_deadline()) {
    target = std::min(target, *deadline);
  }
  k.reschedule = true;
  // Guest time must not run backwards: an event already due leaves the ticks alone, but the
  // reschedule request stands.
  if (target <= cpu.ticks) return false;
  cpu.ticks = target;
  return true;
}

}  // namespace velmor::core
