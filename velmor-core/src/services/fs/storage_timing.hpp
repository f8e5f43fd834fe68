// The storage-speed model: every file read keeps its device busy for the time the console's
// storage would take, and the reading thread sleeps until the device is free again.
#pragma once

#include <cstdint>

namespace velmor::core {
class System;
}

namespace velmor::core::services::fs {

// Nanoseconds a read of n bytes takes: 50000 + 8 n with fast storage, else
// 582778 + max(94 n, 80346).
[[nodiscard]] std::int64_t transfer_ns(std::uint64_t bytes, bool fast);

// VELMOR_FAST_FS: on when it holds valid text other than "0"; read once per process.
[[nodiscard]] bool fast_storage();

// Queues the transfer on the device behind its earlier ones and puts the current thread to
// sleep until it ends.
void time_transfer(System& system, unsigned device, std::uint64_t bytes);

}  // namespace velmor::core::services::fs
