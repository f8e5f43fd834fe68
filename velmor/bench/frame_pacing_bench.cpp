// The fps60 lock-step on the real clock: 300 frames of a 2 ms busy step each, with the
// scheduler's precise waits and then with plain sleeps in their place. Each frame's start is
// compared with its slot t0 + k x FRAME_NS; the counters are the median and largest error of
// each kind, in microseconds, and how many times lower the precise median is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/frame_pacing.hpp"
#include "velmor/src/app/precise_wait.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t FRAMES = 300;
constexpr std::chrono::nanoseconds STEP = 2ms;

class BusyFrames final : public seams::FrameDriver {
 public:
  explicit BusyFrames(WaitClock& clock) : clock_(clock) { starts.reserve(FRAMES); }
  [[nodiscard]] std::optional<seams::SessionFrames> session() override {
    return seams::SessionFrames{};
  }
  void step() override {
    const Instant start = clock_.now();
    starts.push_back(start);
    while (clock_.now() - start < STEP) clock_.pause();
  }
  void present(bool /*in_between*/) override {}

  std::vector<Instant> starts;

 private:
  WaitClock& clock_;
};

struct Errors {
  double median_us = 0;
  double largest_us = 0;
};

Errors run_frames(bool precise) {
  WaitClock& clock = host_wait_clock();
  App app(AppStart{}, platform::host_platform());
  app.settings.fps_limit = settings::FpsLimit::Fps60;
  BusyFrames frames(clock);
  const Instant t0 = clock.now();
  app.next_frame_at = app.next_limit_at = app.next_present_at = app.game_frame_at = t0;
  while (frames.starts.size() < FRAMES) {
    resync_frame_deadline(app, clock.now());
    const std::optional<PacingWait> wait = schedule_frame(app, frames, PresentTarget::plain, clock);
    if (wait) sleep_until(wait->deadline, precise && wait->precise, clock);
  }
  std::vector<double> errors;
  errors.reserve(FRAMES);
  for (std::size_t k = 0; k < FRAMES; ++k) {
    const Instant slot = t0 + FRAME_NS * static_cast<std::int64_t>(k);
    const auto off = frames.starts[k] > slot ? frames.starts[k] - slot : slot - frames.starts[k];
    errors.push_back(std::chrono::duration<double, std::micro>(off).count());
  }
  std::ranges::sort(errors);
  return {errors[FRAMES / 2], errors.back()};
}

void BM_Fps60FrameStarts(benchmark::State& state) {
  for (auto _ : state) {
    const Errors precise = run_frames(true);
    const Errors plain = run_frames(false);
    state.counters["precise_median_us"] = precise.median_us;
    state.counters["precise_largest_us"] = precise.largest_us;
    state.counters["plain_median_us"] = plain.median_us;
    state.counters["plain_largest_us"] = plain.largest_us;
    state.counters["median_ratio"] = plain.median_us / std::max(precise.median_us, 0.001);
  }
}
BENCHMARK(BM_Fps60FrameStarts)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmor::app
