// The guest's wall clock in the shared page: two identical date-time records the title reads.
#pragma once

#include <cstdint>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::memory {

inline constexpr std::uint64_t TICKS_PER_SECOND = 268'111'856;

// Writes the records at page offsets 0x20 and 0x40: the milliseconds since 1900-01-01 at
// `ticks`, the tick count, the tick rate. Nothing else of the page changes. A page shorter
// than 0x60 bytes is a broken invariant.
void write_shared_page_clock(base::MutableBytes page, std::uint64_t clock_base_ms,
                             std::uint64_t ticks);

}  // namespace velmor::core::memory
