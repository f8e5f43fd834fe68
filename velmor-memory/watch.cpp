// Spin-lock back-off, the bookkeeping of watched ranges, settling, and the write log.
#include "velmor-memory/watch.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "velmor-base/src/result.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {

void SpinLock::lock_slow() {
  std::uint32_t failures = 0;
  while (true) {
    std::uint8_t expected = 0;
    if (state_.load(std::memory_order_relaxed) == 0 &&
        state_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      return;
    }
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

namespace {

std::uint32_t clamped_end(std::uint32_t start, std::uint64_t len) {
  const std::uint64_t end = std::uint64_t{start} + len;
  return end > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(end);
}

}  // namespace

void WatchRanges::take_overlapping(std::uint32_t start, std::uint32_t end,
                                   std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
  // Walk down from the range with the greatest start below end while ranges reach past start.
  auto it = ranges_.lower_bound(end);
  while (it != ranges_.begin()) {
    --it;
    if (it->second <= start) break;
    out.emplace_back(it->first, it->second);
    it = ranges_.erase(it);
  }
}

// The seam for the hardware renderer, which watches the guest memory behind the surfaces it
// holds on the host GPU; until it lands nothing calls it, and settling finds no range.
void WatchRanges::watch(HostPage* fast_table, std::uint32_t start, std::uint32_t len) {
  const std::uint32_t end = clamped_end(start, len);
  if (start >= end) return;
  std::uint32_t merged_start = start;
  std::uint32_t merged_end = end;
  auto it = ranges_.lower_bound(end);
  while (it != ranges_.begin()) {
    --it;
    if (it->second <= start) break;
    merged_start = std::min(merged_start, it->first);
    merged_end = std::max(merged_end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(merged_start, merged_end);
  // The pages of the range as given; those of merged ranges were nulled when they came.
  const auto last = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{start} + len - 1, 0xFFFFFFFF) >> 12);
  for (std::uint32_t page = start >> 12; page <= last; ++page) {
    std::atomic_ref<HostPage>(fast_table[page]).store(nullptr, std::memory_order_relaxed);
  }
}

bool WatchRanges::covers_page(std::uint32_t page_index) const {
  const std::uint64_t first = std::uint64_t{page_index} << 12;
  // The range with the greatest start below the page's end.
  const std::uint64_t page_end = first + 0x1000;
  auto it = page_end > 0xFFFFFFFF ? ranges_.end()
                                  : ranges_.lower_bound(static_cast<std::uint32_t>(page_end));
  if (it == ranges_.begin()) return false;
  --it;
  return it->second > first;
}

// Settling. The lock is held only while ranges leave the map and, page by page, while a fast
// entry is given back; the callbacks run without it, so the GPU side can publish meanwhile.

void GuestMemory::settle(WatchRanges& watch, HostPage* fast, const HostPage* backing,
                         MemoryWatch::RangeCallback callback, std::uint32_t addr,
                         std::uint32_t len) {
  if (!watch_.present()) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;
  {
    std::lock_guard lock(watch.lock());
    watch.take_overlapping(addr, clamped_end(addr, std::max<std::uint32_t>(len, 1)), taken);
  }
  if (taken.empty()) return;
  // A callback may remove the watch; the rest of this settle goes on with the one it began with.
  const MemoryWatch w = watch_;
  if (w.sync != nullptr) w.sync(w.data);
  for (const auto& [start, end] : taken) {
    if (callback != nullptr) callback(w.data, w.base, *this, start, end - start);
    const std::uint32_t last = (end - 1) >> 12;
    for (std::uint32_t page = start >> 12; page <= last; ++page) {
      std::lock_guard lock(watch.lock());
      if (!watch.covers_page(page)) store_entry(fast, page, load_entry(backing, page));
    }
  }
}

void GuestMemory::settle_read(std::uint32_t addr, std::uint32_t len) {
  settle(read_watch_, fast_read_, backing_read_, watch_.on_read, addr, len);
}

void GuestMemory::settle_write(std::uint32_t addr, std::uint32_t len) {
  settle(write_watch_, fast_write_, backing_write_, watch_.on_write, addr, len);
}

// The write log.

bool WriteLog::note(std::uint32_t addr, std::uint8_t before) {
  if (size_ >= CAPACITY) {
    overflowed_ = true;
    return false;
  }
  std::size_t i = bucket_of(addr);
  while (slots_[i].used) {
    if (slots_[i].addr == addr) return true;  // keeps its first value
    i = (i + 1) % BUCKETS;
  }
  slots_[i] = Slot{addr, before, true};
  order_[size_++] = static_cast<std::uint16_t>(i);
  return true;
}

void WriteLog::reset() {
  for (std::size_t i = 0; i < size_; ++i) slots_[order_[i]].used = false;
  size_ = 0;
  overflowed_ = false;
}

void GuestMemory::install_write_log() {
  std::unique_ptr<WriteLog> log = std::move(write_log_);
  if (!log) log = std::move(spare_write_log_);
  if (!log) log = std::make_unique<WriteLog>();
  log->reset();
  write_log_ = std::move(log);
}

void GuestMemory::remove_write_log() {
  if (!write_log_) return;
  spare_write_log_ = std::move(write_log_);
}

void GuestMemory::log_write(std::uint32_t addr, std::uint32_t len) {
  base::check(len <= 4, "log_write: a store is at most 4 bytes");
  std::array<std::uint8_t, 4> before{};
  read_bytes(addr, std::span(before).first(len));
  if (!write_log_ || len == 0) return;
  for (std::uint32_t i = 0; i < len; ++i) {
    if (!write_log_->note(addr + i, before[i])) return;
  }
}

bool GuestMemory::writes_confined_to(std::uint32_t start, std::uint32_t end) const {
  if (!write_log_ || write_log_->overflowed()) return false;
  bool confined = true;
  write_log_->for_each([&](std::uint32_t addr, std::uint8_t before) {
    if (!confined || (addr >= start && addr < end)) return;
    std::array<std::uint8_t, 1> now{};
    read_bytes(addr, now);
    if (now[0] != before) confined = false;
  });
  return confined;
}

}  // namespace velmor::memory
