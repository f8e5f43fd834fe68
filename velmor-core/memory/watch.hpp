// Watched guest ranges: byte ranges the GPU side drew, whose pages leave the fast tables so
// that CPU accesses take the slow path. Each set has a one-byte spin lock that also guards
// the fast entries of its direction.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

namespace velmor::core::memory {

using HostPage = std::uint8_t*;

// Back-off while taken: 1,999 pause spins, 16 yields, then 50 us sleeps.
class SpinLock {
 public:
  void lock() {
    std::uint8_t expected = 0;
    if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) [[likely]]
      return;
    lock_slow();
  }
  void unlock() { state_.store(0, std::memory_order_release); }
  [[nodiscard]] bool try_lock() {
    std::uint8_t expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
  }

 private:
  void lock_slow();
  std::atomic<std::uint8_t> state_{0};
};

class WatchRanges {
 public:
  [[nodiscard]] SpinLock& lock() { return lock_; }

  // The rest needs the lock held.

  // Adds [start, start + len) (clamped at 0xFFFFFFFF), merging the ranges it overlaps (ranges
  // that only touch stay apart), and nulls the fast entries of the pages of the range as given.
  void watch(HostPage* fast_table, std::uint32_t start, std::uint32_t len);
  // Whether a range covers any byte of the page with this index.
  [[nodiscard]] bool covers_page(std::uint32_t page_index) const;
  void clear() { ranges_.clear(); }

  // start -> end (exclusive).
  [[nodiscard]] const std::map<std::uint32_t, std::uint32_t>& ranges() const { return ranges_; }

 private:
  SpinLock lock_;
  std::map<std::uint32_t, std::uint32_t> ranges_;
};

}  // namespace velmor::core::memory
