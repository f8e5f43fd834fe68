// The cost of a PerfTimer against what it must not exceed: two clock reads and one atomic add.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "velmor-base/src/perf_stats.hpp"

namespace velmor::base {
namespace {

void perf_timer(benchmark::State& state) {
  for (auto _ : state) {
    PerfTimer timer(PerfTime::Draw);
    benchmark::ClobberMemory();
  }
  (void)PerfStats::take();
}

void two_clock_reads_and_an_add(benchmark::State& state) {
  std::atomic<std::uint64_t> total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    total.fetch_add(static_cast<std::uint64_t>((end - start).count()), std::memory_order_relaxed);
  }
  benchmark::DoNotOptimize(total.load());
}

BENCHMARK(perf_timer);
BENCHMARK(two_clock_reads_and_an_add);

}  // namespace
}  // namespace velmor::base
