// One guest thread: a record the scheduler switches into and out of the CPU state, never a
// host thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::core::kernel {

enum class ThreadState : std::uint8_t {
  Running = 0,  // the current thread
  Ready = 1,
  Sleeping = 2,
  WaitingObjects = 3,
  WaitingArbiter = 4,
  Ended = 6,
};

// Below Sleeping the thread can run; Sleeping to WaitingArbiter are blocked.
[[nodiscard]] constexpr bool is_runnable(ThreadState state) {
  return static_cast<std::uint8_t>(state) < static_cast<std::uint8_t>(ThreadState::Sleeping);
}
[[nodiscard]] constexpr bool is_blocked(ThreadState state) {
  return state == ThreadState::Sleeping || state == ThreadState::WaitingObjects ||
         state == ThreadState::WaitingArbiter;
}

enum class WakeResult : std::uint64_t {
  Signalled = 0,  // wake index names the object
  TimedOut = 1,
  None = 2,
};

enum class WaitKind : std::uint8_t {
  WaitOne = 0,
  WaitMany = 1,
  Arbitrate = 2,
  NoKind = 0xFF,  // no result to deliver
};

inline constexpr std::uint32_t TLS_BASE = 0x1FF82000;
inline constexpr std::uint32_t TLS_BLOCK_SIZE = 0x200;
inline constexpr std::uint32_t MAX_PRIORITY = 63;
// r14 of a new thread: its entry function returning lands here, and the run loop ends it.
inline constexpr std::uint32_t THREAD_RETURN_ADDRESS = 0xFFFFFFF0;

struct GuestThread {
  std::optional<std::uint64_t> deadline;  // wake-up or timeout tick while blocked
  WakeResult wake_result = WakeResult::None;
  // Position in the wait list of the object that ended the wait; 0 unless Signalled.
  std::uint32_t wake_index = 0;
  std::string name;
  std::vector<std::uint32_t> wait_list;  // object indices, one reference each
  std::optional<std::uint32_t> arbiter_address;

  // Saved CPU state; the Thumb flag is cpsr.t.
  std::array<std::uint32_t, 16> r{};
  cpu::Psr cpsr{};
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
  std::uint32_t fpexc = cpu::FPEXC_ENABLE;
  std::uint32_t tls_address = 0;  // the saved tpidruro, which the guest may change

  std::uint64_t slice_start = 0;
  std::uint32_t thread_index = 0;
  std::uint32_t priority = 0;  // 0 (highest) to 63
  std::uint32_t entry = 0;     // bit 0: Thumb
  std::uint32_t stack_top = 0;
  std::uint32_t tls_slot = 0;  // the thread's local-storage block, given back when it ends
  std::int32_t processor = 0;  // kept, not used for scheduling
  std::uint32_t thread_id = 0;
  bool wait_all = false;
  bool slice_restart = false;
  WaitKind wait_kind = WaitKind::NoKind;
  ThreadState state = ThreadState::Ready;

  friend bool operator==(const GuestThread&, const GuestThread&) = default;
};

// Switching: registers, status word, VFP state and the TLS address (tpidruro) move between the
// CPU and the record; loading also clears the exclusive monitor.
void save_context(const cpu::Cpu& cpu, GuestThread& thread);
void load_context(const GuestThread& thread, cpu::Cpu& cpu);

}  // namespace velmor::core::kernel
