// Supervisor calls of threads and time.
#include <algorithm>
#include <string>

#include "velmor-core/src/kernel/kernel_log.hpp"
#include "velmor-core/src/kernel/svc/calls.hpp"
#include "velmor-core/src/kernel/ticks.hpp"

namespace velmor::core::kernel::svc {
namespace {

// What SleepThread with no time gives up when another thread can run.
constexpr std::uint64_t YIELD_TICKS = 20'000;
// Charged on each read of the tick, so a guest that polls it in a loop sees time advance.
constexpr std::uint64_t SYSTEM_TICK_COST = 150;

}  // namespace

void exit_process(SvcContext& ctx) {
  svc_log().info("guest called svcExitProcess");
  Kernel& k = ctx.kernel;
  for (std::uint32_t i = 0; i < k.threads.size(); ++i) {
    // The records stay in the list after their threads end, so threads that ended earlier are met
    // here again and skipped.
    if (k.threads[i].state != ThreadState::Ended) k.exit_thread(i);
  }
  k.current.reset();
  k.reschedule = true;
  ctx.process_exited = true;
}

void create_thread(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  Kernel& k = ctx.kernel;
  // The arguments are copied out before anything is answered, because the result code and the
  // handle overwrite registers that carry them.
  const std::uint32_t priority = c.r[0];
  const std::uint32_t entry = c.r[1];
  const std::uint32_t argument = c.r[2];
  const std::uint32_t stack_top = c.r[3];
  const auto processor = static_cast<std::int32_t>(c.r[4]);
  const std::string name = "thread" + std::to_string(k.thread_id_counter);
  const std::uint32_t index =
      k.create_thread_svc(name, entry, stack_top, argument, priority, processor);
  // The slot is known only once the thread exists, so its local storage is prepared after the
  // creation.
  ctx.memory.prepare_tls(k.threads[index].tls_slot);
  const std::uint32_t handle = k.handles.insert(k, k.thread_object(index), "Thread");
  svc_log().debug(
      "svcCreateThread: {} handle 0x{:X} priority {} core {} entry 0x{:08X} arg 0x{:08X} stack "
      "0x{:08X}",
      name, handle, priority, processor, entry, argument, stack_top);
  answer(c, RESULT_SUCCESS);
  c.r[1] = handle;
}

void exit_thread(SvcContext& ctx) {
  Kernel& k = ctx.kernel;
  const GuestThread* t = k.current_thread();
  if (t == nullptr) return;
  kernel_log().debug("thread {} exited", t->name);
  k.exit_thread(*k.current);
}

// Zero and negative times are treated alike: the thread yields if another is ready, and otherwise
// returns at once unless some deadline is already due.
void sleep_thread(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  Kernel& k = ctx.kernel;
  const std::int64_t ns = arg64(c, 0, 1);
  const std::uint64_t now = c.ticks;
  std::uint64_t ticks = 0;
  if (ns > 0) {
    ticks = ns_to_ticks(ns);
  } else if (k.other_thread_ready()) {
    ticks = YIELD_TICKS;
  } else if (const auto deadline = k.next_deadline(); !deadline || *deadline > now) {
    // Nothing else could run: keep going with a fresh slice instead of sleeping.
    if (GuestThread* t = k.current_thread()) t->slice_start = now;
    answer(c, RESULT_SUCCESS);
    return;
  }
  // With an overdue deadline, ticks is still 0 here: the thread sleeps until now, which lets the
  // scheduler turn to the thread that is due.
  k.sleep_current_until(saturating_add(now, ticks));
  answer(c, RESULT_SUCCESS);
}

void get_thread_priority(SvcContext& ctx) {
  const GuestThread* t = thread_of_handle(ctx, ctx.cpu.r[1]);
  if (t == nullptr) return invalid_handle(ctx, "svcGetThreadPriority", ctx.cpu.r[1]);
  answer(ctx.cpu, RESULT_SUCCESS);
  // r1 brought the handle in and takes the priority out, so it is written only after the lookup.
  ctx.cpu.r[1] = t->priority;
}

void set_thread_priority(SvcContext& ctx) {
  GuestThread* t = thread_of_handle(ctx, ctx.cpu.r[0]);
  if (t == nullptr) return invalid_handle(ctx, "svcSetThreadPriority", ctx.cpu.r[0]);
  // Larger numbers mean lower priority; a guest value of 99 is stored as 63.
  t->priority = std::min(ctx.cpu.r[1], MAX_PRIORITY);
  ctx.kernel.reschedule = true;
  answer(ctx.cpu, RESULT_SUCCESS);
}

void get_thread_id(SvcContext& ctx) {
  const GuestThread* t = thread_of_handle(ctx, ctx.cpu.r[1]);
  if (t == nullptr) return invalid_handle(ctx, "svcGetThreadId", ctx.cpu.r[1]);
  answer(ctx.cpu, RESULT_SUCCESS);
  ctx.cpu.r[1] = t->thread_id;
}

// No result code is given: r0 and r1 are the low and high halves of the tick. A tick of
// 0x100000005 gives r0 = 5 and r1 = 1, and the cost is added only afterwards.
void get_system_tick(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  c.r[0] = static_cast<std::uint32_t>(c.ticks);
  c.r[1] = static_cast<std::uint32_t>(c.ticks >> 32);
  c.ticks += SYSTEM_TICK_COST;
}

}  // namespace velmor::core::kernel::svc
