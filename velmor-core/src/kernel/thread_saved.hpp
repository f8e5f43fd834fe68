// The saved form of a guest thread in a save state, in the compact encoding: its 23 fields in
// their fixed order. The kernel's saved form writes the thread list (the count, then each one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/kernel/thread.hpp"

namespace velmor::core::kernel {

// Room reserved before the records of a thread list, and before the indices of a wait list.
inline constexpr std::size_t THREAD_LIST_RESERVATION = 3048;
inline constexpr std::size_t WAIT_LIST_RESERVATION = 262144;

// Why the last wait or sleep ended, as the saved form holds it.
struct WakeReason {
  WakeResult result = WakeResult::None;
  std::uint32_t index = 0;  // for Signalled: the position in the wait list
};

// One thread's 23 fields; never fails.
base::Status<base::WireError> write_thread(base::WireWriter& w, const GuestThread& thread);

// The count, then that many threads in the order read; `thread_index` is taken as saved.
[[nodiscard]] base::Result<std::vector<GuestThread>, base::WireError> read_threads(
    base::WireReader& r);
[[nodiscard]] base::Result<GuestThread, base::WireError> read_thread(base::WireReader& r);

// The wake option: absent, Signalled (a u64 position, refused above 0xFFFFFFFF) or TimedOut.
[[nodiscard]] base::Result<WakeReason, base::WireError> read_wake_reason(base::WireReader& r);
// The pending-call option: absent (NoKind) or the kind's index 0 to 2; the kernel makes no
// call of kind 3, so it is refused.
[[nodiscard]] base::Result<WaitKind, base::WireError> read_pending_call(base::WireReader& r);

}  // namespace velmor::core::kernel
