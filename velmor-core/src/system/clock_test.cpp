// The guest clock base for fixed clocks, host clocks before and after 1970, and time zones.
#include "velmor-core/src/system/clock.hpp"

#include <gtest/gtest.h>

namespace velmor::core {
// Named so that the files of a unity build do not share helpers.
namespace clock_test {

TEST(ClockBase, Cases) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> fixed;
    HostTime host;
    std::uint64_t expected;
  };
  constexpr std::uint64_t epoch = UNIX_EPOCH_INTERVALS_SINCE_1601;
  const Case cases[] = {
      {"a fixed clock ignores host time and zone",
       3'000'000'000'000,
       {epoch + 123, 7200},
       3'000'000'000'000},
      {"before 1970", std::nullopt, {epoch - 1, 0}, 2'208'988'800'000},
      {"before 1970, zone added", std::nullopt, {0, -3600}, 2'208'988'800'000 - 3'600'000},
      {"at 1970", std::nullopt, {epoch, 0}, 2'208'988'800'000},
      // 1.2345678 s after 1970: whole seconds, then the milliseconds truncated.
      {"sub-second part", std::nullopt, {epoch + 12'345'678, 0}, 2'208'988'801'234},
      {"east of UTC", std::nullopt, {epoch + 10'000'000, 19'800}, 2'208'988'801'000 + 19'800'000},
      {"west of UTC", std::nullopt, {epoch + 10'000'000, -28'800}, 2'208'988'801'000 - 28'800'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock_base_ms(c.fixed, c.host), c.expected) << c.name;
  }
}

TEST(ClockBase, HostClockIsAfter1970) {
  const HostTime now = host_time();
  EXPECT_GT(now.intervals_since_1601, UNIX_EPOCH_INTERVALS_SINCE_1601);
  EXPECT_LT(now.local_offset_s, 15 * 3600);
  EXPECT_GT(now.local_offset_s, -15 * 3600);
}

}  // namespace clock_test
}  // namespace velmor::core
