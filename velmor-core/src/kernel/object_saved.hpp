// The saved form of the kernel's object table in a save state, in the compact encoding: each
// slot an option (free slots included, so object indices survive), a used slot being the
// kind's index, the kind's fields in their saved order and the handle count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/kernel/object.hpp"

namespace velmor::core::kernel {

// Slots reserved before a table's slots arrive.
inline constexpr std::size_t OBJECT_TABLE_RESERVATION = 16384;

// A free slot is the byte 0; a used one 1, the kind, its fields and the handle count. Never
// fails.
base::Status<base::WireError> write_object_slot(base::WireWriter& w, const ObjectSlot& slot);

// `count` slot options (the count already read), in table order, or the first error.
[[nodiscard]] base::Result<std::vector<ObjectSlot>, base::WireError> read_object_slots(
    base::WireReader& r, std::uint64_t count);
// One used slot after its tag: the kind, the kind's fields, the handle count.
[[nodiscard]] base::Result<KernelObject, base::WireError> read_object_slot(base::WireReader& r);

// Name, reset type, signalled.
void write_event(base::WireWriter& w, const Event& event);
[[nodiscard]] base::Result<Event, base::WireError> read_event(base::WireReader& r);

// Name, the owner as an option (present exactly while locked), lock count.
void write_mutex(base::WireWriter& w, const Mutex& mutex);
[[nodiscard]] base::Result<Mutex, base::WireError> read_mutex(base::WireReader& r);

// Name, count and maximum as zigzag varints.
void write_semaphore(base::WireWriter& w, const Semaphore& semaphore);
[[nodiscard]] base::Result<Semaphore, base::WireError> read_semaphore(base::WireReader& r);

// Name, reset type, signalled, the deadline option, interval.
void write_timer(base::WireWriter& w, const Timer& timer);
[[nodiscard]] base::Result<Timer, base::WireError> read_timer(base::WireReader& r);

// Name, then the (thread index, address) waiters in arrival order.
void write_address_arbiter(base::WireWriter& w, const AddressArbiter& arbiter);
[[nodiscard]] base::Result<AddressArbiter, base::WireError> read_address_arbiter(
    base::WireReader& r);

}  // namespace velmor::core::kernel
