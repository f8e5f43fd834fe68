// The kernel tick: fire timers, end the waits that are due, choose the thread to run and switch
// the CPU to it.
#include <algorithm>
#include <utility>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/kernel/kernel.hpp"

namespace velmor::core::kernel {

// Timers fire before the waits are checked, and waits end before a thread is chosen, so a thread
// woken in this tick can also run in it. The result is true when the CPU changed hands, which
// includes being given up with nothing to run.
bool Kernel::tick(cpu::Cpu& cpu, std::uint64_t now) {
  fire_timers(now);
  wake_blocked(now);
  clear_pulse_list();
  // A thread that stopped being runnable gets a fresh slice when it is next chosen, while one that
  // was only preempted keeps its old slice start. The test comes after wake_blocked, so a wait
  // that ended in this same tick does not count.
  if (GuestThread* t = current_thread(); t != nullptr && !is_runnable(t->state)) {
    t->slice_restart = true;
  }
  return switch_to(cpu, choose_thread(now));
}

void Kernel::wake_blocked(std::uint64_t now) {
  // Higher priority first, so it takes a one-shot event, a semaphore unit or a mutex before
  // the threads visited after it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocked;
  for (std::uint32_t i = 0; i < threads.size(); ++i) {
    // The pairs sort by priority value and then by thread index, so equal priorities are visited
    // in index order.
    if (is_blocked(threads[i].state)) blocked.emplace_back(threads[i].priority, i);
  }
  std::ranges::sort(blocked);

  for (const auto& [priority, index] : blocked) {
    GuestThread& t = threads[index];
    const bool timed_out = t.deadline && *t.deadline <= now;
    const auto wake = [&](WakeResult result, std::uint32_t wake_index) {
      release_wait_list(index);
      t.wake_result = result;
      t.wake_index = wake_index;
      t.state = ThreadState::Ready;
    };
    switch (t.state) {
      case ThreadState::WaitingArbiter:
        // A signal makes the thread Ready directly in the arbiter call, so only the deadline is
        // left to end the wait here.
        if (timed_out) wake(WakeResult::TimedOut, 0);
        break;
      case ThreadState::Sleeping:
        if (timed_out) {
          // A finished sleep leaves wake_result and wake_index as they were, unlike the waits that
          // go through wake.
          release_wait_list(index);
          t.state = ThreadState::Ready;
        }
        break;
      case ThreadState::WaitingObjects:
        if (t.wait_all) {
          bool all = true;
          // With an empty wait list the loop never runs and all stays true, so such a wait ends at
          // once as signalled.
          for (std::size_t i = 0; i < t.wait_list.size() && all; ++i) all = object_ready(index, i);
          if (all) {
            // Nothing is acquired until every object has tested ready, so a thread never takes
            // part of its set. The list is read before wake, which calls release_wait_list.
            for (const std::uint32_t object : t.wait_list) acquire_object(object, index);
            wake(WakeResult::Signalled, 0);
          } else if (timed_out) {
            wake(WakeResult::TimedOut, 0);
          }
        } else {
          std::optional<std::size_t> first;
          for (std::size_t i = 0; i < t.wait_list.size() && !first; ++i) {
            if (object_ready(index, i)) first = i;
          }
          // Readiness is tested before the timeout, so an object that is ready on the deadline
          // tick still counts as signalled. The first ready position in the list wins and becomes
          // wake_index.
          if (first) {
            acquire_object(t.wait_list[*first], index);
            wake(WakeResult::Signalled, static_cast<std::uint32_t>(*first));
          } else if (timed_out) {
            wake(WakeResult::TimedOut, 0);
          }
        }
        break;
      default:
        break;
    }
  }
}

std::optional<std::uint32_t> Kernel::choose_thread(std::uint64_t now) {
  std::optional<std::uint32_t> best;
  for (const GuestThread& t : threads) {
    if (is_runnable(t.state) && (!best || t.priority < *best)) best = t.priority;
  }
  if (!best) {
    idle = true;
    return std::nullopt;
  }
  idle = false;

  std::optional<std::uint32_t> chosen;
  const GuestThread* cur = current_thread();
  // A running thread of the best priority keeps the CPU, and only the slice check below can rotate
  // it out.
  if (cur != nullptr && cur->state == ThreadState::Running && cur->priority == *best) {
    chosen = *current;
  } else {
    const auto count = static_cast<std::uint32_t>(threads.size());
    // The scan starts after the current thread and wraps, so equals take turns. With three threads
    // and current 1 it visits 2, 0, 1.
    const std::uint32_t start = current ? *current + 1 : 0;
    for (std::uint32_t n = 0; n < count && !chosen; ++n) {
      const std::uint32_t i = (start + n) % count;
      if (is_runnable(threads[i].state) && threads[i].priority == *best) chosen = i;
    }
  }
  base::check(chosen.has_value(), "a runnable thread of the best priority exists");

  const auto start_slice = [&](GuestThread& t) {
    if (!t.slice_restart) return false;
    t.slice_restart = false;
    t.slice_start = now;
    return true;
  };
  GuestThread& c = threads[*chosen];
  if (start_slice(c)) return chosen;
  // If now lies before the slice start, the unsigned difference would wrap to a huge value, so it
  // counts as 0.
  const std::uint64_t ran = now > c.slice_start ? now - c.slice_start : 0;
  if (ran <= TIME_SLICE_TICKS) return chosen;

  // Past its slice: every second such tick hands the CPU to the best other runnable thread of
  // equal or lower priority. The toggle flips even when there is none.
  const bool was_clear = !rotation_toggle;
  rotation_toggle = !rotation_toggle;
  if (!was_clear) return chosen;
  std::optional<std::uint32_t> other;
  for (std::uint32_t i = 0; i < threads.size(); ++i) {
    const GuestThread& t = threads[i];
    if (i == *chosen || !is_runnable(t.state) || t.priority < c.priority) continue;
    // The strict comparison keeps the lowest index among candidates of equal priority.
    if (!other || t.priority < threads[*other].priority) other = i;
  }
  if (!other) return chosen;
  // This renews the slice only if slice_restart is set. A preempted thread otherwise resumes with
  // its old start and may be past its slice at once.
  start_slice(threads[*other]);
  return other;
}

bool Kernel::switch_to(cpu::Cpu& cpu, std::optional<std::uint32_t> chosen) {
  GuestThread* cur = current_thread();
  // The thread's registers are already in the CPU, so loading its saved context here would
  // overwrite them with stale values.
  if (chosen && chosen == current) {
    cur->state = ThreadState::Running;
    return false;
  }
  if (cur != nullptr) {
    save_context(cpu, *cur);
    // Only a Running thread becomes Ready. A blocked one must keep its waiting state, or its wait
    // would be lost.
    if (cur->state == ThreadState::Running) cur->state = ThreadState::Ready;
  }
  if (!chosen) {
    const bool had_current = cur != nullptr;
    current.reset();
    return had_current;
  }
  GuestThread& next = threads[*chosen];
  load_context(next, cpu);
  next.state = ThreadState::Running;
  current = *chosen;
  return true;
}

std::optional<std::uint64_t> Kernel::next_deadline() const {
  std::optional<std::uint64_t> earliest;
  const auto consider = [&](std::uint64_t tick) {
    if (!earliest || tick < *earliest) earliest = tick;
  };
  for (const GuestThread& t : threads) {
    if (is_blocked(t.state) && t.deadline) consider(*t.deadline);
  }
  for (const std::uint32_t index : timers) {
    const Timer* timer = objects.as<Timer>(index);
    // A timer that no waiter lists is skipped, since its expiry would wake no thread.
    if (timer != nullptr && timer->deadline && listed_by_waiter(index)) consider(*timer->deadline);
  }
  return earliest;
}

bool Kernel::other_thread_ready() const {
  for (std::uint32_t i = 0; i < threads.size(); ++i) {
    // With no current thread the empty optional differs from every index, so any runnable thread
    // counts.
    if (current != i && is_runnable(threads[i].state)) return true;
  }
  return false;
}

}  // namespace velmor::core::kernel
