// Guest time: the 64-bit tick counter at 268,111,856 ticks a second.
#pragma once

#include <cstdint>
#include <limits>

namespace velmor::core::kernel {

inline constexpr std::uint64_t TICKS_PER_SECOND = 268'111'856;

// now + ticks, saturating at 2^64 - 1.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Nanoseconds to ticks in unsigned 64-bit arithmetic, split at whole seconds so that neither
// product overflows (a negative duration wraps to a huge one; callers decide what negative
// means before converting).
[[nodiscard]] constexpr std::uint64_t ns_to_ticks(std::int64_t ns) {
  constexpr std::uint64_t NS_PER_SECOND = 1'000'000'000;
  const auto u = static_cast<std::uint64_t>(ns);
  return (u % NS_PER_SECOND) * TICKS_PER_SECOND / NS_PER_SECOND +
         (u / NS_PER_SECOND) * TICKS_PER_SECOND;
}

}  // namespace velmor::core::kernel
