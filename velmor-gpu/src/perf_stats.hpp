// Process-wide counters of where frame time went, read and zeroed by the front end's hitch
// report; and a scope timer that adds to one of them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace velmor::gpu {

struct PerfCounts {
  std::array<std::uint64_t, 3> gpu_wait_ns{};  // by wait statistic 0..2
  std::array<std::uint64_t, 3> gpu_wait_count{};
  std::uint64_t gpu_syncs = 0;  // memory-watch syncs with the GPU
  std::uint64_t gpu_sync_ns = 0;
  std::uint64_t dirty_write_backs = 0;  // write-backs that found dirty surfaces
  std::uint64_t recompiled_ns = 0;
  std::uint64_t services_ns = 0;
  std::uint64_t frame_end_ns = 0;
  std::uint64_t sound_ns = 0;
};

class PerfStats {
 public:
  std::array<std::atomic<std::uint64_t>, 3> gpu_wait_ns{};
  std::array<std::atomic<std::uint64_t>, 3> gpu_wait_count{};
  std::atomic<std::uint64_t> gpu_syncs{0};
  std::atomic<std::uint64_t> gpu_sync_ns{0};
  std::atomic<std::uint64_t> dirty_write_backs{0};
  std::atomic<std::uint64_t> recompiled_ns{0};
  std::atomic<std::uint64_t> services_ns{0};
  std::atomic<std::uint64_t> frame_end_ns{0};
  std::atomic<std::uint64_t> sound_ns{0};
  // Sampling counters of two log lines; never reset.
  std::atomic<std::uint64_t> write_back_samples{0};  // shared with the renderer's own write-back
  std::atomic<std::uint64_t> big_write_samples{0};

  // Reads every counter and sets it to 0 (the sampling counters stay).
  PerfCounts take();
};

// The process's counters.
[[nodiscard]] PerfStats& perf_stats();

// Adds the nanoseconds of its lifetime to a counter.
class PerfTimer {
 public:
  explicit PerfTimer(std::atomic<std::uint64_t>& counter)
      : counter_(counter), start_(std::chrono::steady_clock::now()) {}
  ~PerfTimer() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start_);
    counter_.fetch_add(static_cast<std::uint64_t>(ns.count()), std::memory_order_relaxed);
  }
  PerfTimer(const PerfTimer&) = delete;
  PerfTimer& operator=(const PerfTimer&) = delete;

 private:
  std::atomic<std::uint64_t>& counter_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace velmor::gpu
