// Watched guest ranges: byte ranges the GPU side drew, whose pages leave the fast tables so
// that CPU accesses take the slow path. Each set has a one-byte spin lock that also guards
// the fast entries of its direction. Also the memory watch (the callbacks a settle makes) and
// the write log of the busy-loop check.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace velmor::memory {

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
  // Removes the ranges that overlap [start, end) and appends them to out, highest start first.
  void take_overlapping(std::uint32_t start, std::uint32_t end,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& out);
  // Whether a range covers any byte of the page with this index.
  [[nodiscard]] bool covers_page(std::uint32_t page_index) const;
  void clear() { ranges_.clear(); }

  // start -> end (exclusive).
  [[nodiscard]] const std::map<std::uint32_t, std::uint32_t>& ranges() const { return ranges_; }

 private:
  SpinLock lock_;
  std::map<std::uint32_t, std::uint32_t> ranges_;
};

class GuestMemory;

// The callbacks a settle makes into the GPU side; installed around each run of guest code.
// Present while on_read is set.
struct MemoryWatch {
  using RangeCallback = void (*)(void* data, std::uint32_t base, GuestMemory& memory,
                                 std::uint32_t start, std::uint32_t len);
  using SyncCallback = void (*)(void* data);

  RangeCallback on_read = nullptr;   // per read-watched range settled
  RangeCallback on_write = nullptr;  // per write-watched range settled
  SyncCallback sync = nullptr;       // once per settle that took out a range, before the others
  void* data = nullptr;              // the GPU thread
  std::uint32_t base = 0;            // the linear-heap base

  [[nodiscard]] bool present() const { return on_read != nullptr; }
};

// The byte each guest address held before its first logged store. A fixed open-addressed
// table, so filling and emptying it never allocates; it holds at most CAPACITY bytes.
class WriteLog {
 public:
  static constexpr std::size_t BUCKETS = 2048;
  static constexpr std::size_t CAPACITY = 1024;

  // Records the byte an address held, unless the address is logged already; sets overflowed
  // (and answers false) instead when the log is full.
  bool note(std::uint32_t addr, std::uint8_t before);
  // Empties the log and clears overflowed.
  void reset();

  [[nodiscard]] bool overflowed() const { return overflowed_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  // The logged (address, byte) pairs, in the order they were logged.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i) {
      const Slot& s = slots_[order_[i]];
      f(s.addr, s.before);
    }
  }

 private:
  struct Slot {
    std::uint32_t addr = 0;
    std::uint8_t before = 0;
    bool used = false;
  };
  static std::size_t bucket_of(std::uint32_t addr) {
    return static_cast<std::size_t>((std::uint64_t{addr} * 0x9E3779B97F4A7C15ull) >> 53);
  }

  std::array<Slot, BUCKETS> slots_{};
  std::array<std::uint16_t, CAPACITY> order_{};
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace velmor::memory
