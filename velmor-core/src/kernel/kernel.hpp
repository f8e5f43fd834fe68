// The kernel of the one process a title runs in: its objects and handles, its guest threads,
// timers and the scheduler step the run loop calls. Only the emulation thread touches it.
//
// The data members are the kernel's record: the run loop, the loader, the services and save
// states read and write them directly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmor-core/src/kernel/handle_table.hpp"
#include "velmor-core/src/kernel/object.hpp"
#include "velmor-core/src/kernel/object_table.hpp"
#include "velmor-core/src/kernel/thread.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::kernel {

inline constexpr std::uint32_t PROCESS_ID = 0x22;
inline constexpr std::uint32_t HEAP_BASE = 0x08000000;
// Four frames: a thread past this much of its slice gives way to an equal or lower priority.
inline constexpr std::uint64_t TIME_SLICE_TICKS = 17'924'544;

class Kernel {
 public:
  // An empty kernel: no objects, threads or handles, no current thread, flags clear; linear
  // base and linear end both start at linear_base.
  Kernel(std::uint64_t title_id, memory::MemoryRegion region, std::uint32_t linear_base);

  // --- Objects and handles ---------------------------------------------------------------

  // Stores the object with count 0 (see ObjectTable::insert); a Timer joins the timer list.
  std::uint32_t insert_object(ObjectData data);
  void release_object(std::uint32_t index) { objects.release(index); }
  // Pseudo-handles first (creating the Thread or Process object on first use), then the handle
  // map. The slot found may be of any kind, or free.
  [[nodiscard]] std::optional<std::uint32_t> resolve_handle(std::uint32_t handle);
  // The thread's Thread object, created on first need (held by the thread-object map).
  std::uint32_t thread_object(std::uint32_t thread_index);
  // An unsignalled Event and a handle named after it: (object index, handle).
  std::pair<std::uint32_t, std::uint32_t> create_event(std::string_view name, ResetType reset_type);
  // The timer list as the end of frame keeps it: every Timer of the table, in slot order.
  void rebuild_timer_list();

  // --- Threads -----------------------------------------------------------------------------

  // Reuses the lowest ended slot that no handle holds, or appends; gives the thread the
  // smallest free TLS block. The caller prepares the TLS memory.
  std::uint32_t create_thread(std::string_view name, std::uint32_t entry, std::uint32_t stack_top,
                              std::uint32_t argument, std::uint32_t priority,
                              std::int32_t processor);
  // The same operation for CreateThread, whose name it formats itself.
  std::uint32_t create_thread_svc(std::string_view name, std::uint32_t entry,
                                  std::uint32_t stack_top, std::uint32_t argument,
                                  std::uint32_t priority, std::int32_t processor) {
    return create_thread(name, entry, stack_top, argument, priority, processor);
  }
  void exit_thread(std::uint32_t thread_index);
  [[nodiscard]] GuestThread* current_thread();
  [[nodiscard]] const GuestThread* current_thread() const;
  // The thread at index; an index outside the list is an internal error.
  [[nodiscard]] GuestThread& thread(std::uint32_t thread_index);

  // --- Waiting -----------------------------------------------------------------------------

  // Blocks the current thread on the objects (each listed object that exists gets a reference).
  // The caller sets the wait kind.
  void wait_objects(std::vector<std::uint32_t> object_indices, bool wait_all, bool has_deadline,
                    std::uint64_t duration_ticks, std::uint64_t now);
  void sleep_current_until(std::uint64_t wake_tick);
  [[nodiscard]] bool object_ready(std::uint32_t thread_index, std::size_t position) const;
  // The same rules for an object that is not (yet) on the thread's wait list.
  [[nodiscard]] bool object_ready_for(std::uint32_t object_index, std::uint32_t thread_index) const;
  void acquire_object(std::uint32_t object_index, std::uint32_t thread_index);
  void release_wait_list(std::uint32_t thread_index);
  // Signals an Event; answers whether a thread waits on it.
  bool signal_event(std::uint32_t object_index);
  // Fires the due timers; on its own (outside the tick) it also asks for a tick and drops the
  // pulse entries nobody waits on.
  void update_timers(std::uint64_t now);

  // --- Scheduling --------------------------------------------------------------------------

  // Fires timers, ends the waits due at now, picks the thread to run and switches the CPU to
  // it. True when the CPU's thread changed (or was taken away).
  bool tick(cpu::Cpu& cpu, std::uint64_t now);
  // The earliest tick at which a blocked thread's deadline passes or an armed timer that a
  // blocked thread waits on fires.
  [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
  [[nodiscard]] bool other_thread_ready() const;

  // --- The record --------------------------------------------------------------------------

  ObjectTable objects;
  HandleTable handles;
  std::unordered_map<std::uint32_t, std::uint32_t> thread_objects;  // thread -> object index
  std::optional<std::uint32_t> process_object;
  std::uint32_t process_id = PROCESS_ID;
  std::uint64_t title_id = 0;
  std::uint32_t heap_start = HEAP_BASE;  // where the loader puts the heap's start
  std::uint32_t heap_end = HEAP_BASE;    // where the next heap COMMIT without an address goes
  std::uint32_t linear_base = 0;
  std::uint32_t linear_end = 0;
  memory::MemoryRegion memory_region = memory::MemoryRegion::Application;
  bool shared_device_memory = false;

  std::vector<GuestThread> threads;
  std::optional<std::uint32_t> current;
  std::vector<std::uint32_t> timers;      // object indices of the timers, in creation order
  std::vector<std::uint32_t> pulse_list;  // pulse events and timers to clear after the wake pass
  std::set<std::uint32_t> free_tls;       // smallest first
  std::uint32_t tls_counter = 0;
  std::uint32_t thread_id_counter = 0;
  // The tick request flag: set by everything that may change who should run; the run loop
  // clears it before it calls tick.
  bool reschedule = false;
  bool idle = false;  // the last tick found nothing runnable
  bool rotation_toggle = false;

 private:
  bool fire_timers(std::uint64_t now);
  void clear_pulse_list();
  void wake_blocked(std::uint64_t now);
  [[nodiscard]] std::optional<std::uint32_t> choose_thread(std::uint64_t now);
  bool switch_to(cpu::Cpu& cpu, std::optional<std::uint32_t> chosen);
  [[nodiscard]] bool listed_by_waiter(std::uint32_t object_index) const;
};

// Two or three unsignalled one-shot events, each with one reference held by the caller and no
// handle.
[[nodiscard]] std::array<std::uint32_t, 2> create_two_events(Kernel& kernel, std::string_view first,
                                                             std::string_view second);
[[nodiscard]] std::array<std::uint32_t, 3> create_three_events(Kernel& kernel,
                                                               std::string_view first,
                                                               std::string_view second,
                                                               std::string_view third);

}  // namespace velmor::core::kernel
