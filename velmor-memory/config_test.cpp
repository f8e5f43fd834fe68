// The shared page's clock records.
#include "velmor-memory/config.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::memory {
namespace {

// Calls write_shared_page_clock on a page filled with 0xEE and reads back the records at 0x20 and
// 0x40 field by field; the filler makes a stray write beside them visible.
TEST(SharedPageClock, BothRecordsHoldTheClockAtTheTickCount) {
  std::vector<std::uint8_t> page(0x1000, 0xEE);
  const std::uint64_t base = 0x0000'0123'4567'89AB;
  // One second and a half of ticks: 1,500 ms on top of the base.
  write_shared_page_clock(page, base, CLOCK_TICKS_PER_SECOND + CLOCK_TICKS_PER_SECOND / 2);
  for (const std::size_t at : {std::size_t{0x20}, std::size_t{0x40}}) {
    EXPECT_EQ(base::load_le<std::uint64_t>(page.data() + at), base + 1500) << at;
    EXPECT_EQ(base::load_le<std::uint64_t>(page.data() + at + 8),
              CLOCK_TICKS_PER_SECOND + CLOCK_TICKS_PER_SECOND / 2);
    EXPECT_EQ(base::load_le<std::uint32_t>(page.data() + at + 0x10), 0x0FFB0FF0u);
    EXPECT_EQ(base::load_le<std::uint32_t>(page.data() + at + 0x14), 0u);
    EXPECT_EQ(base::load_le<std::uint64_t>(page.data() + at + 0x18), 0u);
  }
  // 0x1F is the last byte before the first record and 0x60 the first after the second (0x40 +
  // 0x20).
  EXPECT_EQ(page[0x1F], 0xEE);
  EXPECT_EQ(page[0x60], 0xEE) << "nothing else of the page is written";
  // The second call gives base + 1000, not base + 2500: the time is worked out from the base anew
  // and does not add up over calls.
  write_shared_page_clock(page, base, CLOCK_TICKS_PER_SECOND);
  EXPECT_EQ(base::load_le<std::uint64_t>(page.data() + 0x20), base + 1000);
}

}  // namespace
}  // namespace velmor::memory
