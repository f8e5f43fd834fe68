// Thread creation and exit, and putting the current thread into a wait.
#include <algorithm>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/kernel/kernel_log.hpp"
#include "velmor-core/src/kernel/ticks.hpp"

namespace velmor::core::kernel {
// Builds the new thread in three steps: choose a slot, choose a TLS block, then fill a fresh
// GuestThread and move it over the slot, so registers, wait state and flags of an earlier thread
// there are gone. The returned slot is the thread index that exit_thread and thread() take;
// thread_id comes from its own counter and is not reused with the slot.
std::uint32_t Kernel::create_thread(std::string_view name, std::uint32_t entry,
                                    std::uint32_t stack_top, std::uint32_t argument,
                                    std::uint32_t priority, std::int32_t processor) {
  // An ended slot can be reused once no handle keeps its Thread object (the map's own
  // reference is the only one left).
  std::optional<std::uint32_t> slot;
  for (std::uint32_t i = 0; i < threads.size(); ++i) {
    if (threads[i].state != ThreadState::Ended) continue;
    const auto it = thread_objects.find(i);
    const KernelObject* object = it != thread_objects.end() ? objects.get(it->second) : nullptr;
    if (object == nullptr || object->ref_count < 2) {
      slot = i;
      break;
    }
  }
  if (slot) {
    // The object index is copied out before the erase, which invalidates the iterator. Without
    // this step the map would still tie the slot to the ended thread's object.
    if (const auto it = thread_objects.find(*slot); it != thread_objects.end()) {
      const std::uint32_t object_index = it->second;
      thread_objects.erase(it);
      objects.release(object_index);
    }
    for (auto& object : objects.slots()) {
      if (!object) continue;
      // Arbiter waiters are recorded by thread index and exit_thread leaves them in place, so a
      // stale entry would pass to the new thread in this slot.
      if (auto* arbiter = std::get_if<AddressArbiter>(&object->data)) {
        std::erase_if(arbiter->waiters,
                      [&](const ArbiterWaiter& w) { return w.thread_index == *slot; });
      }
    }
  } else {
    slot = static_cast<std::uint32_t>(threads.size());
    threads.emplace_back();
  }

  std::uint32_t tls = 0;
  if (!free_tls.empty()) {
    tls = *free_tls.begin();
    free_tls.erase(free_tls.begin());
  } else {
    // Blocks are handed out back to back: with base 0x1FF82000 and size 0x200, counter 3 gives
    // 0x1FF82600. The counter moves only when no freed block is left.
    tls = TLS_BASE + TLS_BLOCK_SIZE * tls_counter;
    ++tls_counter;
  }

  GuestThread t;
  t.name = std::string(name);
  t.r[0] = argument;
  t.r[13] = stack_top;
  // An entry function that returns normally branches to the address in r14, so it must hold a
  // value the kernel knows.
  t.r[14] = THREAD_RETURN_ADDRESS;
  // Bit 0 of the entry selects Thumb and is not part of the address: 0x00200001 gives r15
  // 0x00200000 and T set.
  t.r[15] = entry & ~1u;
  t.cpsr.t = static_cast<std::uint8_t>(entry & 1);
  t.cpsr.mode = cpu::CpuMode::System;
  t.fpexc = cpu::FPEXC_ENABLE;
  t.tls_address = tls;
  t.tls_slot = tls;
  t.thread_index = *slot;
  t.priority = std::min(priority, MAX_PRIORITY);
  t.entry = entry;
  t.stack_top = stack_top;
  t.processor = processor;
  t.thread_id = thread_id_counter++;
  t.state = ThreadState::Ready;
  t.slice_restart = true;
  threads[*slot] = std::move(t);

  reschedule = true;
  kernel_log().debug("created thread {} '{}' entry=0x{:08X} sp=0x{:08X} prio={}", *slot, name,
                     entry, stack_top, priority);
  return *slot;
}

void Kernel::exit_thread(std::uint32_t thread_index) {
  GuestThread& t = thread(thread_index);
  // Ending twice must not free a TLS block a later thread may have been given since.
  if (t.state == ThreadState::Ended) {
    if (current == thread_index) current.reset();
    reschedule = true;
    return;
  }
  release_wait_list(thread_index);
  t.wake_result = WakeResult::None;
  t.wake_index = 0;
  t.wait_kind = WaitKind::NoKind;
  t.state = ThreadState::Ended;
  // The block itself: the guest may have pointed tpidruro elsewhere.
  free_tls.insert(t.tls_slot);
  for (auto& object : objects.slots()) {
    if (!object) continue;
    auto* mutex = std::get_if<Mutex>(&object->data);
    if (mutex == nullptr || mutex->locked == 0 || mutex->owner != thread_index) continue;
    // Both fields are zeroed, so a mutex locked several times over is freed at once. No waiter is
    // given the mutex here; that is left to the rescheduling requested below.
    mutex->locked = 0;
    mutex->lock_count = 0;
    kernel_log().debug("thread {} ended holding {}, it goes to whoever waits on it", t.name,
                       mutex->name);
  }
  if (current == thread_index) current.reset();
  reschedule = true;
}

GuestThread* Kernel::current_thread() {
  if (!current || *current >= threads.size()) return nullptr;
  return &threads[*current];
}

const GuestThread* Kernel::current_thread() const {
  if (!current || *current >= threads.size()) return nullptr;
  return &threads[*current];
}

GuestThread& Kernel::thread(std::uint32_t thread_index) {
  base::check(thread_index < threads.size(), "thread index outside the thread list");
  return threads[thread_index];
}

// Only records the wait and marks the thread; readiness of the objects is not tested here. An
// index listed twice is retained twice and later released twice, so the counts balance.
void Kernel::wait_objects(std::vector<std::uint32_t> object_indices, bool wait_all,
                          bool has_deadline, std::uint64_t duration_ticks, std::uint64_t now) {
  GuestThread* t = current_thread();
  if (t == nullptr) return;
  // The new list is held before the old one is let go: an object on both keeps its count.
  for (const std::uint32_t index : object_indices) objects.retain(index);
  const std::vector<std::uint32_t> old = std::exchange(t->wait_list, std::move(object_indices));
  for (const std::uint32_t index : old) objects.release(index);
  t->wait_all = wait_all;
  // The addition saturates, so a huge duration ends at the largest tick instead of wrapping to one
  // already past. No deadline leaves the field empty.
  t->deadline = has_deadline ? std::optional(saturating_add(now, duration_ticks)) : std::nullopt;
  t->wake_result = WakeResult::None;
  t->wake_index = 0;
  t->state = ThreadState::WaitingObjects;
  reschedule = true;
}

void Kernel::sleep_current_until(std::uint64_t wake_tick) {
  GuestThread* t = current_thread();
  if (t == nullptr) return;
  // This must come before the deadline is set, because release_wait_list clears the deadline too.
  release_wait_list(*current);
  t->deadline = wake_tick;
  t->state = ThreadState::Sleeping;
  reschedule = true;
}

void Kernel::release_wait_list(std::uint32_t thread_index) {
  GuestThread& t = thread(thread_index);
  // The list is taken out of the thread before its references are dropped, so a second call finds
  // it empty and releases nothing twice.
  const std::vector<std::uint32_t> list = std::exchange(t.wait_list, {});
  for (const std::uint32_t index : list) objects.release(index);
  t.wait_all = false;
  t.deadline.reset();
  t.arbiter_address.reset();
}

}  // namespace velmor::core::kernel
