// The guest's wall clock as the shared page shows it: two identical date-time records.
#pragma once

#include <cstdint>

#include "velmor-base/src/bytes.hpp"

namespace velmor::memory {

inline constexpr std::uint32_t CLOCK_TICKS_PER_SECOND = 268'111'856;
// The configuration page and the shared page: the first two pages of AXI WRAM.
inline constexpr std::uint32_t CONFIG_AND_SHARED_PAGE_BYTES = 0x2000;
inline constexpr std::uint32_t SHARED_PAGE_OFFSET = 0x1000;

// Milliseconds since 1900-01-01 at `ticks`: whole seconds, plus the remainder's nanoseconds
// in whole milliseconds.
[[nodiscard]] std::uint64_t guest_clock_ms(std::uint64_t clock_base_ms, std::uint64_t ticks);

// Writes the records at 0x20 and 0x40 of the shared page; nothing else of the page changes.
// A page shorter than 0x60 bytes stops the program.
void write_shared_page_clock(base::MutableBytes page, std::uint64_t clock_base_ms,
                             std::uint64_t ticks);

}  // namespace velmor::memory
