// The guest wall clock at tick 0: milliseconds since 1900-01-01, in the host's local time.
#pragma once

#include <cstdint>
#include <optional>

namespace velmor::core {

// 1970-01-01 in milliseconds since 1900-01-01.
inline constexpr std::uint64_t UNIX_EPOCH_MS_SINCE_1900 = 2'208'988'800'000;
// 1970-01-01 in 100-ns intervals since 1601-01-01.
inline constexpr std::uint64_t UNIX_EPOCH_INTERVALS_SINCE_1601 = 116'444'736'000'000'000;

// What the host says about now.
struct HostTime {
  std::uint64_t intervals_since_1601 = 0;  // UTC, 100-ns intervals, 0 for times before 1601
  std::int64_t local_offset_s = 0;         // local time minus UTC
};

[[nodiscard]] HostTime host_time();

// A fixed clock is taken as it stands; otherwise the host's UTC time (1970 when the host clock
// is earlier) moved to local time.
[[nodiscard]] std::uint64_t clock_base_ms(std::optional<std::uint64_t> fixed_clock_ms,
                                          const HostTime& host);

}  // namespace velmor::core
