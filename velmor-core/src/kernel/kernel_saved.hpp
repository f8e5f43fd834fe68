// The saved form of the kernel in a save state, in the compact encoding: the object table, the
// handle table, the guest threads and the process-wide values in their fixed order, and the
// check that a decoded kernel is one the running code may index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/kernel/kernel.hpp"

namespace velmor::core::kernel {

// Room reserved before the elements of a list of object indices (a thread's wait list too),
// and before the entries of the index maps and of the handle names.
inline constexpr std::size_t INDEX_LIST_RESERVATION = 262144;
inline constexpr std::size_t INDEX_MAP_RESERVATION = 131072;
inline constexpr std::size_t NAME_MAP_RESERVATION = 32768;

// The 22 fields of the kernel; never fails.
base::Status<base::WireError> write_kernel_state(base::WireWriter& w, const Kernel& kernel);
// A complete new kernel that passed check_kernel_state, or the first error. Its heap_start is
// HEAP_BASE: the saved form does not hold it, and a load keeps the running kernel's.
[[nodiscard]] base::Result<Kernel, base::WireError> read_kernel_state(base::WireReader& r);

// Refuses (14) a decoded kernel that names a thread, an object slot or a handle the running
// code would index without looking: the current thread and the thread-object keys past the
// thread list, Thread objects and mutex owners naming no thread, threads saved away from their
// position, free-slot entries past the table, on a used slot or listed twice, handles to free
// or missing slots, thread objects and the process object of another kind, and handle values
// the table never gives (below 0x10000 or from next_handle on).
[[nodiscard]] base::Status<base::WireError> check_kernel_state(const Kernel& kernel);

// The count, then each value.
void write_u32_list(base::WireWriter& w, std::span<const std::uint32_t> values);
[[nodiscard]] base::Result<std::vector<std::uint32_t>, base::WireError> read_u32_list(
    base::WireReader& r);

// The count, then each key and value, in ascending key order so that one kernel always gives
// the same bytes; a reader takes any order, a repeated key replacing the earlier entry.
void write_u32_map(base::WireWriter& w,
                   const std::unordered_map<std::uint32_t, std::uint32_t>& map);
[[nodiscard]] base::Result<std::unordered_map<std::uint32_t, std::uint32_t>, base::WireError>
read_u32_map(base::WireReader& r);

}  // namespace velmor::core::kernel
