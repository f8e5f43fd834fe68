// The process's sampling counters of sync log lines.
#include "velmor-gpu/src/sync_samples.hpp"

namespace velmor::gpu {

std::atomic<std::uint64_t>& write_back_samples() {
  static std::atomic<std::uint64_t> samples{0};
  return samples;
}

std::atomic<std::uint64_t>& big_write_samples() {
  static std::atomic<std::uint64_t> samples{0};
  return samples;
}

}  // namespace velmor::gpu
