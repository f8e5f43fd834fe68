// The process's performance counters.
#include "velmor-gpu/src/perf_stats.hpp"

namespace velmor::gpu {

// Drains the process-wide counters into a plain record. Reading and zeroing are one atomic
// exchange, so a concurrent add lands in this record or the next. Order is relaxed, so a time and
// its count may fall into different records.
PerfCounts PerfStats::take() {
  const auto take = [](std::atomic<std::uint64_t>& c) {
    return c.exchange(0, std::memory_order_relaxed);
  };
  PerfCounts out;
  for (std::size_t i = 0; i < 3; ++i) {
    out.gpu_wait_ns[i] = take(gpu_wait_ns[i]);
    out.gpu_wait_count[i] = take(gpu_wait_count[i]);
  }
  out.gpu_syncs = take(gpu_syncs);
  out.gpu_sync_ns = take(gpu_sync_ns);
  out.dirty_write_backs = take(dirty_write_backs);
  out.recompiled_ns = take(recompiled_ns);
  out.services_ns = take(services_ns);
  out.frame_end_ns = take(frame_end_ns);
  out.sound_ns = take(sound_ns);
  return out;
}

PerfStats& perf_stats() {
  static PerfStats stats;
  return stats;
}

}  // namespace velmor::gpu
