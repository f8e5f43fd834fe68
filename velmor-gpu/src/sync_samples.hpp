// Sampling counters of two log lines about syncs between the CPU and the GPU: the write-backs
// a sync found dirty surfaces for (shared by the memory watch and the hardware renderer's own
// write-back) and big CPU writes over GPU memory. They count for the whole process and are
// never reset.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::gpu {

[[nodiscard]] std::atomic<std::uint64_t>& write_back_samples();
[[nodiscard]] std::atomic<std::uint64_t>& big_write_samples();

}  // namespace velmor::gpu
