// The saved form of the GPU service in a save state: the block and its mapping, the relay
// registration, the thread slot, the GPU right, the reserved records, what the command-queue
// trigger saw of both screens this frame, and the deferred GX flag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/gsp/gsp.hpp"
#include "velmor-core/src/services/saved_pair.hpp"

namespace velmor::core::services {

// Records reserved before the reserved records arrive.
inline constexpr std::size_t GSP_RESERVED_RECORD_RESERVATION = 32768;
// Thread slots whose queues lie inside the block.
inline constexpr std::uint32_t GSP_THREAD_SLOTS = 4;

// Never fails. The list submissions and the latency figures are not saved.
base::Status<base::WireError> write_gsp_state(base::WireWriter& w, const Gsp& gsp);
// A complete new record (no list submissions, zero figures), or the first error; a thread slot
// whose queues would lie past the block is refused (14).
[[nodiscard]] base::Result<Gsp, base::WireError> read_gsp_state(base::WireReader& r);

// The count, then each record's kind byte and seven words.
[[nodiscard]] base::Result<std::vector<GspReservedRecord>, base::WireError> read_gsp_records(
    base::WireReader& r);
// Both screens, top first: an option each, present while the screen was seen, holding the
// index and the left address.
[[nodiscard]] base::Result<std::array<GspScreenSeen, 2>, base::WireError> read_screen_updates(
    base::WireReader& r);

}  // namespace velmor::core::services
