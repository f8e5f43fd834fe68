// The shared page's date-time records.
#include "velmor-core/memory/config.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::core::memory {
namespace {

// The 0xAA fill makes a stray write visible. One second of ticks must add exactly 1,000 ms to the
// base, in both records.
TEST(SharedPageClock, BothRecordsHoldTheClockAndNothingElseChanges) {
  constexpr std::uint64_t BASE = 3'000'000'000'000;
  std::vector<std::uint8_t> page(0x1000, 0xAA);
  write_shared_page_clock(page, BASE, CLOCK_TICKS_PER_SECOND);
  for (const std::size_t offset : {0x20u, 0x40u}) {
    const base::Bytes record(page.data() + offset, 0x20);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 0), BASE + 1000);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 8), CLOCK_TICKS_PER_SECOND);
    // 0x0FFB0FF0 is 268,111,856, the tick rate, held in 32 bits here.
    EXPECT_EQ(base::read_le<std::uint32_t>(record, 0x10), 0x0FFB0FF0u);
    EXPECT_EQ(base::read_le<std::uint32_t>(record, 0x14), 0u);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 0x18), 0u);
  }
  // The last byte before the first record and the first byte after the second, 0x40 + 0x20 = 0x60,
  // keep the fill.
  EXPECT_EQ(page[0x1F], 0xAA);
  EXPECT_EQ(page[0x60], 0xAA);
}

TEST(SharedPageClock, TheRemainderCountsInWholeMilliseconds) {
  struct Case {
    std::uint64_t ticks;
    std::uint64_t ms;
  };
  // 268,111 ticks are 999.99 us: no whole millisecond yet; 268,112 reach one.
  for (const Case c : {Case{0, 0}, Case{268'111, 0}, Case{268'112, 1},
                       Case{CLOCK_TICKS_PER_SECOND * 3 + 268'112, 3001}}) {
    // In the last case three whole seconds give 3,000 ms and the remainder gives 1, so the clock
    // reads 3,101 with the base of 100.
    EXPECT_EQ(guest_clock_ms(100, c.ticks), 100 + c.ms) << c.ticks;
  }
}

}  // namespace
}  // namespace velmor::core::memory
