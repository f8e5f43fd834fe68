// The guest clock base from the host's real-time clock and time zone.
#include "velmor-core/src/system/clock.hpp"

#include <time.h>

namespace velmor::core {

HostTime host_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  HostTime t;
  // Seconds from 1601 to 1970.
  constexpr std::int64_t epoch_gap_s = 11'644'473'600;
  const std::int64_t s = static_cast<std::int64_t>(now.tv_sec) + epoch_gap_s;
  if (s >= 0) {
    t.intervals_since_1601 =
        static_cast<std::uint64_t>(s) * 10'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 100;
  }
  tm local{};
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &local) != nullptr) t.local_offset_s = local.tm_gmtoff;
  return t;
}

std::uint64_t clock_base_ms(std::optional<std::uint64_t> fixed_clock_ms, const HostTime& host) {
  if (fixed_clock_ms) return *fixed_clock_ms;
  std::uint64_t base = UNIX_EPOCH_MS_SINCE_1900;
  if (host.intervals_since_1601 >= UNIX_EPOCH_INTERVALS_SINCE_1601) {
    const std::uint64_t x = host.intervals_since_1601 - UNIX_EPOCH_INTERVALS_SINCE_1601;
    base += (x / 10'000'000) * 1'000 + (x % 10'000'000) / 10'000;
  }
  // Wrapping addition of a signed offset.
  return base + static_cast<std::uint64_t>(host.local_offset_s) * 1'000;
}

}  // namespace velmor::core
