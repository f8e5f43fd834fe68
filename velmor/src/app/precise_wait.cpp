/*
 * Blocks the calling thread until a given instant, through a clock passed in so that a test can
 * replace it. A coarse wait is one sleep for the whole remainder. A precise wait sleeps until
 * SPIN_WINDOW before the instant and then polls the clock, which absorbs a sleep that overruns by
 * less than that window.
 */
#include "velmor/src/app/precise_wait.hpp"

#include <thread>

namespace velmor::app {
namespace {

class HostWaitClock final : public WaitClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  void pause() override {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
};

}  // namespace

WaitClock& host_wait_clock() {
  static HostWaitClock clock;
  return clock;
}

void sleep_until(WaitClock::time_point instant, bool precise, WaitClock& clock) {
  const WaitClock::time_point now = clock.now();
  if (now >= instant) return;
  const std::chrono::nanoseconds remaining = instant - now;
  if (!precise) {
    clock.sleep_for(remaining);
    return;
  }
  // With 2.5 ms or less left the sleep is skipped, so its duration is always positive.
  if (remaining > SPIN_WINDOW) clock.sleep_for(remaining - SPIN_WINDOW);
  while (clock.now() < instant) clock.pause();
}

}  // namespace velmor::app
