// The waits on a clock that moves only when the wait sleeps or spins.
#include "velmor/src/app/precise_wait.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

class SteppedClock final : public WaitClock {
 public:
  time_point now() override { return now_; }
  // Time moves by exactly the requested duration, so a sleep here never overruns and the spin
  // count that follows is exact.
  void sleep_for(std::chrono::nanoseconds duration) override {
    sleeps.push_back(duration);
    now_ += duration;
  }
  void pause() override {
    ++pauses;
    now_ += 100us;
  }

  // One hour past the epoch, so an instant 1 ms in the past is still a positive time.
  time_point start = time_point{} + 1h;
  std::vector<std::chrono::nanoseconds> sleeps;
  int pauses = 0;

 private:
  // Must stay declared below `start`, because members are initialised in declaration order.
  time_point now_ = start;
};

TEST(SleepUntil, SleepsTheCoarsePartAndSpinsTheLastStretch) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds ahead;
    bool precise;
    std::vector<std::chrono::nanoseconds> sleeps;
    int pauses;
  };
  // A pause is worth 100 us, so the 2.5 ms window takes 25 pauses. With 10 ms ahead the wait
  // sleeps 7.5 ms and pauses 25 times, and with 2 ms ahead it pauses 20 times.
  const Case cases[] = {
      {"past, coarse", -1ms, false, {}, 0},
      {"past, precise", -1ms, true, {}, 0},
      {"now, precise", 0ms, true, {}, 0},
      {"coarse sleeps it all", 10ms, false, {10ms}, 0},
      {"precise 2 ms spins throughout", 2ms, true, {}, 20},
      {"precise 10 ms sleeps 7.5 ms first", 10ms, true, {7500us}, 25},
      {"precise, just the spin window", 2500us, true, {}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SteppedClock clock;
    const auto instant = clock.start + c.ahead;
    sleep_until(instant, c.precise, clock);
    EXPECT_EQ(clock.sleeps, c.sleeps);
    EXPECT_EQ(clock.pauses, c.pauses);
    EXPECT_GE(clock.now(), instant);
  }
}

}  // namespace
}  // namespace velmor::app
