// Spin-lock back-off and the bookkeeping of watched ranges.
#include "velmor-core/memory/watch.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>

namespace velmor::core::memory {

void SpinLock::lock_slow() {
  std::uint32_t failures = 0;
  while (true) {
    std::uint8_t expected = 0;
    // The plain load comes first so that waiters mostly read the byte instead of contending to
    // write it. The weak exchange may fail spuriously, which just costs another round. Its acquire
    // pairs with the release store in unlock().
    if (state_.load(std::memory_order_relaxed) == 0 &&
        state_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      return;
    }
    // Stops at the maximum, since wrapping to 0 would send a long waiter back to the pause stage.
    if (failures != 0xFFFFFFFF) ++failures;
    if (failures < 2000) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else if (failures < 2016) {
      sched_yield();
    } else {
      const timespec pause{0, 50'000};
      nanosleep(&pause, nullptr);
    }
  }
}

void WatchRanges::watch(HostPage* fast_table, std::uint32_t start, std::uint32_t len) {
  // Summed in 64 bits so that a range past the address space clamps instead of wrapping:
  // 0xFFFFF000 + 0x2000 is 0x100001000 and ends at 0xFFFFFFFF.
  const std::uint64_t wide_end = std::uint64_t{start} + len;
  const std::uint32_t end =
      wide_end > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(wide_end);
  // A zero length ends here, with no range added and no entry nulled.
  if (start >= end) return;
  std::uint32_t merged_start = start;
  std::uint32_t merged_end = end;
  // Walk down from the range with the greatest start below end while ranges reach past start.
  auto it = ranges_.lower_bound(end);
  // With [0x1000, 0x2000) and [0x3000, 0x4000) held, watching [0x1800, 0x3800) erases both and
  // leaves [0x1000, 0x4000). Held ranges never overlap, so the first one that ends at or before
  // start ends the walk.
  while (it != ranges_.begin()) {
    --it;
    if (it->second <= start) break;
    merged_start = std::min(merged_start, it->first);
    merged_end = std::max(merged_end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(merged_start, merged_end);
  // Takes the last byte, not the exclusive end: 0x1000 + 0x1000 ends in page 1, and page 2 keeps
  // its entry.
  const auto last =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(wide_end - 1, 0xFFFFFFFF) >> 12);
  for (std::uint32_t page = start >> 12; page <= last; ++page) {
    std::atomic_ref<HostPage>(fast_table[page]).store(nullptr, std::memory_order_relaxed);
  }
}

bool WatchRanges::covers_page(std::uint32_t page_index) const {
  const std::uint64_t first = std::uint64_t{page_index} << 12;
  // The range with the greatest start below the page's end.
  const std::uint64_t page_end = first + 0x1000;
  // The end of the topmost page, 0x100000000, does not fit the map's key, so the search starts
  // from the last range. One candidate is enough, because ranges before it end no later than it
  // starts.
  auto it = page_end > 0xFFFFFFFF ? ranges_.end()
                                  : ranges_.lower_bound(static_cast<std::uint32_t>(page_end));
  if (it == ranges_.begin()) return false;
  --it;
  return it->second > first;
}

}  // namespace velmor::core::memory
