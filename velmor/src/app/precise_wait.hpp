// Waiting for an instant: coarsely with the system's sleep, or to within the clock's resolution
// by sleeping most of the way and spinning the rest.
#pragma once

#include <chrono>

namespace velmor::app {

// The precise wait spins for its last 2.5 ms.
inline constexpr std::chrono::nanoseconds SPIN_WINDOW{2'500'000};

// What a wait reads and does; the host's steady clock, sleep and spin-loop hint in a run.
class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  [[nodiscard]] virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  virtual void pause() = 0;
};

[[nodiscard]] WaitClock& host_wait_clock();

// Returns at once when the instant has passed.
void sleep_until(WaitClock::time_point instant, bool precise, WaitClock& clock);
inline void sleep_until(WaitClock::time_point instant, bool precise) {
  sleep_until(instant, precise, host_wait_clock());
}

}  // namespace velmor::app
