// When objects are ready, what taking them does, events and timers.
#include <algorithm>
#include <limits>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/kernel/kernel.hpp"

namespace velmor::core::kernel {
namespace {

// The first point of the timer's grid strictly after now, saturating.
std::uint64_t next_grid_point(std::uint64_t deadline, std::uint64_t interval, std::uint64_t now) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // Needs deadline <= now, or the unsigned difference wraps, and an interval other than 0;
  // fire_timers sees to both. With deadline 1000, interval 100 and now 1350 this gives 350 / 100 +
  // 1 = 4 steps, so 1400.
  const std::uint64_t steps = (now - deadline) / interval + 1;
  // Tested by division before multiplying, because the product itself could wrap to a small number
  // and put the deadline in the past.
  if (steps > MAX / interval) return MAX;
  const std::uint64_t span = steps * interval;
  return span > MAX - deadline ? MAX : deadline + span;
}

}  // namespace

bool Kernel::object_ready(std::uint32_t thread_index, std::size_t position) const {
  base::check(thread_index < threads.size(), "thread index outside the thread list");
  const GuestThread& t = threads[thread_index];
  // A position past the end of the list, which includes each position of an empty one, holds
  // nothing to wait for.
  if (position >= t.wait_list.size()) return true;
  return object_ready_for(t.wait_list[position], thread_index);
}

bool Kernel::object_ready_for(std::uint32_t object_index, std::uint32_t thread_index) const {
  const KernelObject* object = objects.get(object_index);
  // A missing object counts as ready so that no thread stays blocked on it; acquire_object then
  // does nothing for it.
  if (object == nullptr) return true;
  return std::visit(
      [&](const auto& data) -> bool {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, ThreadObject>) {
          return data.thread_index < threads.size() &&
                 threads[data.thread_index].state == ThreadState::Ended;
        } else if constexpr (std::is_same_v<T, Event> || std::is_same_v<T, Timer>) {
          return data.signalled;
        } else if constexpr (std::is_same_v<T, Mutex>) {
          // The owner passes too, which lets it lock again. The owner field only matters while
          // locked is not 0.
          return data.locked == 0 || data.owner == thread_index;
        } else if constexpr (std::is_same_v<T, Semaphore>) {
          return data.count > 0;
        } else {
          return true;
        }
      },
      object->data);
}

// Does not test readiness: ask object_ready_for first, or a semaphore's count drops below 0 and a
// mutex changes hands while held.
void Kernel::acquire_object(std::uint32_t object_index, std::uint32_t thread_index) {
  KernelObject* object = objects.get(object_index);
  if (object == nullptr) return;
  std::visit(
      [&](auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, Event> || std::is_same_v<T, Timer>) {
          // Only OneShot is used up by the thread that takes it. Sticky stays signalled, and Pulse
          // stays so until the pulse list is handled, so that several waiters can pass.
          if (data.reset_type == ResetType::OneShot) data.signalled = false;
        } else if constexpr (std::is_same_v<T, Mutex>) {
          data.locked = 1;
          data.owner = thread_index;
          ++data.lock_count;
        } else if constexpr (std::is_same_v<T, Semaphore>) {
          --data.count;
        }
      },
      object->data);
}

bool Kernel::listed_by_waiter(std::uint32_t object_index) const {
  return std::ranges::any_of(threads, [&](const GuestThread& t) {
    return t.state == ThreadState::WaitingObjects &&
           std::ranges::find(t.wait_list, object_index) != t.wait_list.end();
  });
}

bool Kernel::signal_event(std::uint32_t object_index) {
  // Also the result when the index names no event.
  const bool waited_on = listed_by_waiter(object_index);
  Event* event = objects.as<Event>(object_index);
  if (event == nullptr) return waited_on;
  if (event->reset_type == ResetType::Pulse) {
    // A pulse with nobody waiting is lost.
    if (!waited_on) return false;
    pulse_list.push_back(object_index);
  }
  event->signalled = true;
  reschedule = true;
  return waited_on;
}

bool Kernel::fire_timers(std::uint64_t now) {
  bool fired = false;
  for (const std::uint32_t index : timers) {
    Timer* timer = objects.as<Timer>(index);
    // Skipping deadlines after now also keeps the precondition of next_grid_point. A timer fires
    // once per call, however many periods have passed.
    if (timer == nullptr || !timer->deadline || *timer->deadline > now) continue;
    timer->signalled = true;
    if (timer->interval == 0) {
      timer->deadline.reset();  // one-shot: disarmed
    } else {
      timer->deadline = next_grid_point(*timer->deadline, timer->interval, now);
    }
    if (timer->reset_type == ResetType::Pulse) pulse_list.push_back(index);
    fired = true;
  }
  return fired;
}

void Kernel::update_timers(std::uint64_t now) {
  if (!fire_timers(now)) return;
  reschedule = true;
  // The predicate also has an effect: a pulse timer nobody waits for loses its signal as its entry
  // goes. Entries with a waiter stay for clear_pulse_list.
  std::erase_if(pulse_list, [&](std::uint32_t index) {
    if (listed_by_waiter(index)) return false;
    if (Timer* timer = objects.as<Timer>(index)) timer->signalled = false;
    return true;
  });
}

// Has to run after the waiters were looked at, or they would miss the pulse.
void Kernel::clear_pulse_list() {
  for (const std::uint32_t index : pulse_list) {
    if (Event* event = objects.as<Event>(index)) event->signalled = false;
    if (Timer* timer = objects.as<Timer>(index)) timer->signalled = false;
  }
  pulse_list.clear();
}

}  // namespace velmor::core::kernel
