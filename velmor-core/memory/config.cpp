// The shared page's date-time records.
#include "velmor-core/memory/config.hpp"

#include "velmor-base/src/result.hpp"

namespace velmor::core::memory {

void write_shared_page_clock(base::MutableBytes page, std::uint64_t clock_base_ms,
                             std::uint64_t ticks) {
  // The second record starts at 0x40 and its last field ends 0x20 bytes later, hence 0x60.
  base::check(page.size() >= 0x60, "the shared page holds both clock records");
  // Whole seconds in milliseconds, plus the remainder's nanoseconds in whole milliseconds.
  const std::uint64_t rest_ns = (ticks % TICKS_PER_SECOND) * 1'000'000'000 / TICKS_PER_SECOND;
  // Only the remainder below one second is multiplied by 1'000'000'000, which keeps the product
  // small however large ticks grows. Half a second left over gives 500'000'000 ns and adds 500 ms.
  const std::uint64_t ms = clock_base_ms + ticks / TICKS_PER_SECOND * 1000 + rest_ns / 1'000'000;
  // Both records receive identical values.
  for (const std::size_t at : {std::size_t{0x20}, std::size_t{0x40}}) {
    std::uint8_t* record = page.data() + at;
    base::store_le<std::uint64_t>(record + 0x00, ms);
    base::store_le<std::uint64_t>(record + 0x08, ticks);
    base::store_le<std::uint32_t>(record + 0x10, static_cast<std::uint32_t>(TICKS_PER_SECOND));
    base::store_le<std::uint32_t>(record + 0x14, 0);
    base::store_le<std::uint64_t>(record + 0x18, 0);
  }
}

}  // namespace velmor::core::memory
