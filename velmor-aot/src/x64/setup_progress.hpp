// The setup worker's progress record, shared by reference between the worker and the setup
// screen that reads it while it draws. The compile driver writes `done` and `total` from its pool
// threads, so both are atomic words (relaxed: they order nothing else).
#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::aot::x64 {

struct SetupProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  // The worker's own marks: 0 copying the dump in, 1 compiling, 2 writing the cache file,
  // 3 loading the image.
  std::atomic<std::uint8_t> stage{0};
  std::atomic<bool> importing{false};  // the worker copies the dump into the data folder
};

}  // namespace velmor::aot::x64
