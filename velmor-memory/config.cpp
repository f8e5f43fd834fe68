// The shared page's date-time records.
#include "velmor-memory/config.hpp"

#include "velmor-base/src/result.hpp"

namespace velmor::memory {
namespace {

// Turns a tick count into guest milliseconds and stores both, little-endian, in two adjacent
// records, each checked against the page's size before it is written.
constexpr std::uint64_t NS_PER_SECOND = 1'000'000'000;
constexpr std::uint32_t RECORD_SIZE = 0x20;
constexpr std::uint32_t RECORD_OFFSETS[] = {0x20, 0x40};

}  // namespace

std::uint64_t guest_clock_ms(std::uint64_t clock_base_ms, std::uint64_t ticks) {
  const std::uint64_t seconds = ticks / CLOCK_TICKS_PER_SECOND;
  // Only the remainder is scaled to nanoseconds: it stays below one second's ticks, so the product
  // fits 64 bits, where all the ticks would overflow after about 68 seconds. For 402,167,784
  // ticks, seconds is 1 and rest_ns 500,000,000, which adds 1500 ms to the base.
  const std::uint64_t rest_ns =
      ticks % CLOCK_TICKS_PER_SECOND * NS_PER_SECOND / CLOCK_TICKS_PER_SECOND;
  return clock_base_ms + seconds * 1000 + rest_ns / 1'000'000;
}

void write_shared_page_clock(base::MutableBytes page, std::uint64_t clock_base_ms,
                             std::uint64_t ticks) {
  const std::uint64_t ms = guest_clock_ms(clock_base_ms, ticks);
  for (const std::uint32_t offset : RECORD_OFFSETS) {
    base::check(base::fits(offset, RECORD_SIZE, page.size()),
                "the shared page holds its date-time records");
    std::uint8_t* record = page.data() + offset;
    base::store_le<std::uint64_t>(record + 0x00, ms);
    base::store_le<std::uint64_t>(record + 0x08, ticks);
    base::store_le<std::uint32_t>(record + 0x10, CLOCK_TICKS_PER_SECOND);
    base::store_le<std::uint32_t>(record + 0x14, 0);
    base::store_le<std::uint64_t>(record + 0x18, 0);
  }
}

}  // namespace velmor::memory
