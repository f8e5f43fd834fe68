// The counters themselves and the snapshot.
#include "velmor-base/src/perf_stats.hpp"

namespace velmor::base {

namespace detail {
// Holds the program-wide time and event counters, which PerfStats::take empties into a snapshot.
std::array<std::atomic<std::uint64_t>, PERF_TIMES> perf_times{};
std::array<std::atomic<std::uint64_t>, PERF_COUNTS> perf_counts{};
}  // namespace detail

PerfStats PerfStats::take() {
  PerfStats stats;
  for (std::size_t i = 0; i < PERF_TIMES; ++i) {
    // Reading and clearing are one atomic step, so no concurrent addition is lost. 2,500,000 ns
    // becomes 2.5 ms.
    const auto ns = detail::perf_times[i].exchange(0, std::memory_order_relaxed);
    stats.ms[i] = static_cast<double>(ns) / 1e6;
  }
  for (std::size_t i = 0; i < PERF_COUNTS; ++i) {
    stats.counts[i] = detail::perf_counts[i].exchange(0, std::memory_order_relaxed);
  }
  return stats;
}

}  // namespace velmor::base
