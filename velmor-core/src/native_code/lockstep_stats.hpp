// What the lockstep verification of compiled code has checked in this process: the compiled
// blocks run side by side with the interpreter and the guest instructions in them.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::core::native_code {

struct LockstepStats {
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> instructions{0};
};

[[nodiscard]] LockstepStats& lockstep_stats();

}  // namespace velmor::core::native_code
