// Supervisor calls of mutexes, semaphores, events, timers and handles.
#include <algorithm>
#include <limits>
#include <string>

#include "velmor-core/src/kernel/svc/calls.hpp"
#include "velmor-core/src/kernel/ticks.hpp"

namespace velmor::core::kernel::svc {
namespace {

// Values other than 1 and 2 are not refused but fall back to OneShot, so 0 and 5 give the same
// type.
ResetType reset_type_of(std::uint32_t value) {
  switch (value) {
    case 1:
      return ResetType::Sticky;
    case 2:
      return ResetType::Pulse;
    default:
      return ResetType::OneShot;
  }
}

// The shared tail of the creating calls and of duplicate_handle. The object must already be in the
// table; this adds a handle to it and answers with success in r0 and the handle in r1. The name is
// stored with the handle, where name_of finds it again.
void answer_handle(SvcContext& ctx, std::uint32_t object_index, std::string_view name) {
  const std::uint32_t handle = ctx.kernel.handles.insert(ctx.kernel, object_index, name);
  answer(ctx.cpu, RESULT_SUCCESS);
  ctx.cpu.r[1] = handle;
}

}  // namespace

// A nonzero r1 asks for a mutex that starts out held once by the calling thread.
void create_mutex(SvcContext& ctx) {
  Kernel& k = ctx.kernel;
  const bool locked = ctx.cpu.r[1] != 0;
  Mutex mutex;
  if (locked && k.current) {
    mutex.locked = 1;
    mutex.owner = *k.current;
  }
  mutex.lock_count = locked ? 1 : 0;
  answer_handle(ctx, k.insert_object(std::move(mutex)), "Mutex");
}

void release_mutex(SvcContext& ctx) {
  Mutex* mutex = object_of_handle<Mutex>(ctx, ctx.cpu.r[0]);
  if (mutex == nullptr) return invalid_handle(ctx, "svcReleaseMutex", ctx.cpu.r[0]);
  // The owner plays no part: whoever releases lowers the count.
  const std::uint32_t old = mutex->lock_count;
  // The count is unsigned, so lowering it from 0 would wrap to 0xFFFFFFFF; it stays at 0 instead.
  if (old > 0) mutex->lock_count = old - 1;
  // From a count of 2 the first release leaves 1 and the mutex locked; the second reaches 0,
  // unlocks it and asks for a reschedule so that waiters can be looked at. Releasing a free mutex
  // also comes through here and succeeds.
  if (old <= 1) {
    mutex->locked = 0;
    ctx.kernel.reschedule = true;
  }
  answer(ctx.cpu, RESULT_SUCCESS);
}

void create_semaphore(SvcContext& ctx) {
  Semaphore semaphore;
  semaphore.count = static_cast<std::int32_t>(ctx.cpu.r[1]);
  semaphore.maximum = static_cast<std::int32_t>(ctx.cpu.r[2]);
  answer_handle(ctx, ctx.kernel.insert_object(std::move(semaphore)), "Semaphore");
}

// The handle is in r1 and the amount in r2. The amount is signed, so a negative one lowers the
// count.
void release_semaphore(SvcContext& ctx) {
  Semaphore* semaphore = object_of_handle<Semaphore>(ctx, ctx.cpu.r[1]);
  if (semaphore == nullptr) return invalid_handle(ctx, "svcReleaseSemaphore", ctx.cpu.r[1]);
  const std::int32_t before = semaphore->count;
  // In 64 bits, so a large release cannot wrap the count before it is clamped.
  const std::int64_t sum =
      std::int64_t{before} + static_cast<std::int64_t>(static_cast<std::int32_t>(ctx.cpu.r[2]));
  // Releasing 3 on a count of 1 with maximum 2 stores 2; the surplus is dropped without an error.
  semaphore->count = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(), semaphore->maximum));
  ctx.kernel.reschedule = true;
  answer(ctx.cpu, RESULT_SUCCESS);
  // The guest gets the count from before the release, not the clamped new one.
  ctx.cpu.r[1] = static_cast<std::uint32_t>(before);
}

void create_event(SvcContext& ctx) {
  const std::uint32_t index =
      ctx.kernel.insert_object(Event{"Event", false, reset_type_of(ctx.cpu.r[1])});
  answer_handle(ctx, index, "Event");
}

void signal_event(SvcContext& ctx) {
  const auto index = ctx.kernel.resolve_handle(ctx.cpu.r[0]);
  if (!index) return invalid_handle(ctx, "svcSignalEvent", ctx.cpu.r[0]);
  // The object's kind is not checked here, so a valid handle to something else still answers
  // success.
  ctx.kernel.signal_event(*index);
  answer(ctx.cpu, RESULT_SUCCESS);
}

void clear_event(SvcContext& ctx) {
  const auto index = ctx.kernel.resolve_handle(ctx.cpu.r[0]);
  if (!index) return invalid_handle(ctx, "svcClearEvent", ctx.cpu.r[0]);
  // A handle to another kind of object is left alone and still answers success; only an unknown
  // handle is an error.
  if (Event* event = ctx.kernel.objects.as<Event>(*index)) event->signalled = false;
  answer(ctx.cpu, RESULT_SUCCESS);
}

void create_timer(SvcContext& ctx) {
  Timer timer;
  timer.reset_type = reset_type_of(ctx.cpu.r[1]);
  // insert_object puts it on the timer list.
  answer_handle(ctx, ctx.kernel.insert_object(std::move(timer)), "Timer");
}

void set_timer(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  const std::uint64_t now = c.ticks;
  // An expiry already due under the old settings has to be handled before the deadline is replaced
  // below.
  ctx.kernel.update_timers(now);
  Timer* timer = object_of_handle<Timer>(ctx, c.r[0]);
  if (timer == nullptr) return invalid_handle(ctx, "svcSetTimer", c.r[0]);
  // Each 64-bit time is split over two registers, low half first: the initial delay in r2 and r3,
  // the interval in r1 and r4.
  const std::int64_t initial = arg64(c, 2, 3);
  const std::int64_t interval = arg64(c, 1, 4);
  // A negative delay counts as 0, so the deadline is now. One second adds 268,111,856 ticks. The
  // addition saturates, since a wrapped sum would put a very long delay in the past.
  timer->deadline = saturating_add(now, ns_to_ticks(std::max<std::int64_t>(initial, 0)));
  timer->interval = ns_to_ticks(std::max<std::int64_t>(interval, 0));
  timer->signalled = false;
  // The timer is due already, so the scheduler is asked to run instead of leaving it to a later
  // deadline.
  if (initial <= 0) ctx.kernel.reschedule = true;
  answer(c, RESULT_SUCCESS);
}

void cancel_timer(SvcContext& ctx) {
  // Run before disarming, so an expiry already due still signals the timer, and that signal
  // outlasts the cancel. Unlike svcSetTimer, an unknown handle answers success.
  ctx.kernel.update_timers(ctx.cpu.ticks);
  if (Timer* timer = object_of_handle<Timer>(ctx, ctx.cpu.r[0])) timer->deadline.reset();
  answer(ctx.cpu, RESULT_SUCCESS);
}

void clear_timer(SvcContext& ctx) {
  // Without this update first, an expiry already due would be noticed only later and set the flag
  // again right after the clear.
  ctx.kernel.update_timers(ctx.cpu.ticks);
  if (Timer* timer = object_of_handle<Timer>(ctx, ctx.cpu.r[0])) timer->signalled = false;
  answer(ctx.cpu, RESULT_SUCCESS);
}

void close_handle(SvcContext& ctx) {
  // Whether anything was removed is not looked at, so closing a handle twice or closing an unknown
  // one succeeds.
  ctx.kernel.handles.remove(ctx.kernel, ctx.cpu.r[0]);
  answer(ctx.cpu, RESULT_SUCCESS);
}

void duplicate_handle(SvcContext& ctx) {
  const std::uint32_t handle = ctx.cpu.r[1];
  const auto index = ctx.kernel.resolve_handle(handle);
  if (!index) {
    svc_log().warn("svcDuplicateHandle on invalid handle 0x{:X}", handle);
    return answer(ctx.cpu, RESULT_INVALID_HANDLE);
  }
  // The new handle refers to the same object; nothing is copied but the name.
  answer_handle(ctx, *index, ctx.kernel.handles.name_of(handle));
}

void wait_synchronization1(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  Kernel& k = ctx.kernel;
  const std::uint64_t now = c.ticks;
  // Brings timers up to now first, so one that has just expired counts as ready below.
  k.update_timers(now);
  const std::uint32_t handle = c.r[0];
  const auto index = k.resolve_handle(handle);
  if (!index) {
    svc_log().warn("svcWaitSynchronization1 on invalid handle 0x{:X}", handle);
    return answer(c, RESULT_INVALID_HANDLE);
  }
  // Without a current thread there is nobody to block or to acquire for.
  if (!k.current) return answer(c, RESULT_SUCCESS);
  const std::uint32_t thread = *k.current;

  GuestThread& t = k.threads[thread];
  // Readiness and acquiring are both asked for this thread, with nothing between them. Acquiring
  // uses the object up where its kind calls for it: a OneShot event loses its signal.
  if (k.object_ready_for(*index, thread)) {
    k.acquire_object(*index, thread);
    return answer(c, RESULT_SUCCESS);
  }

  // Zero only polls, a positive value waits that many nanoseconds, and a negative one waits
  // without a deadline.
  const std::int64_t timeout = arg64(c, 2, 3);
  if (timeout == 0) return answer(c, RESULT_TIMEOUT);
  k.wait_objects({*index}, false, timeout > 0, timeout > 0 ? ns_to_ticks(timeout) : 0, now);
  // r0 is not written on this path. The run loop does that when the thread wakes, and wait_kind
  // tells it which registers to fill.
  t.wait_kind = WaitKind::WaitOne;
}

void wait_synchronization_n(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  Kernel& k = ctx.kernel;
  const std::uint64_t now = c.ticks;
  k.update_timers(now);
  const std::uint32_t array = c.r[1];
  const std::uint32_t count = c.r[2];
  const bool wait_all = c.r[3] != 0;
  // The timeout's low half is in r0 and its high half in r4, as r1 to r3 hold the array, the count
  // and the wait-all flag.
  const std::int64_t timeout = arg64(c, 0, 4);
  // The compare is unsigned, so 0x80000000 is refused too, and it comes before the count sizes a
  // reservation or a guest read.
  if (count > MAX_WAIT_HANDLES) {
    svc_log().warn("svcWaitSynchronizationN with {} handles (at most {})",
                   static_cast<std::int32_t>(count), MAX_WAIT_HANDLES);
    return answer(c, RESULT_INVALID_SIZE);
  }

  std::vector<std::uint32_t> objects;
  objects.reserve(count);
  // Every handle is resolved before any object is acquired, so a bad one at the end of the list
  // leaves the earlier objects untouched.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t handle = ctx.memory.read_u32(array + 4 * i);
    const auto index = k.resolve_handle(handle);
    if (!index) {
      svc_log().warn("svcWaitSynchronizationN: invalid handle 0x{:X} at index {}", handle, i);
      return answer(c, RESULT_INVALID_HANDLE);
    }
    objects.push_back(*index);
  }
  if (!k.current) return answer(c, RESULT_SUCCESS);
  const std::uint32_t thread = *k.current;
  GuestThread& t = k.threads[thread];

  std::optional<std::uint32_t> ready_at;
  // Starts true, so wait-all on zero handles succeeds at once, while wait-any on zero handles
  // finds nothing ready.
  bool all_ready = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool ready = k.object_ready_for(objects[i], thread);
    all_ready = all_ready && ready;
    if (ready && !ready_at) ready_at = i;
  }

  if (wait_all && all_ready) {
    // Acquired only once the whole list is ready, so a wait-all that has to block holds none of
    // its objects meanwhile.
    for (const std::uint32_t index : objects) k.acquire_object(index, thread);
    answer(c, RESULT_SUCCESS);
    c.r[1] = 0;
    return;
  }
  if (!wait_all && ready_at) {
    // Only the ready object with the lowest index is taken; others that are ready keep their state
    // for a later wait.
    k.acquire_object(objects[*ready_at], thread);
    answer(c, RESULT_SUCCESS);
    c.r[1] = *ready_at;
    return;
  }
  if (timeout == 0) return answer(c, RESULT_TIMEOUT);
  // The list is moved into the kernel here, so objects must not be used after this line.
  k.wait_objects(std::move(objects), wait_all, timeout > 0, timeout > 0 ? ns_to_ticks(timeout) : 0,
                 now);
  t.wait_kind = WaitKind::WaitMany;
}

}  // namespace velmor::core::kernel::svc
