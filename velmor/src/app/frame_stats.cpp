// The statistics sample, taken at most twice a second.
#include "velmor/src/app/frame_stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/frame_pacing.hpp"
#include "velmor/src/app/headless.hpp"

namespace velmor::app {
namespace {

// Divides as a double so that fractions of a millisecond survive for the one-decimal text.
double milliseconds(std::chrono::nanoseconds duration) {
  return static_cast<double>(duration.count()) / 1e6;
}

}  // namespace

std::string frame_times_text(const FrameTimes& times) {
  // Avoids a division by zero when nothing was timed; total and longest are then 0 as well.
  const std::uint32_t count = std::max<std::uint32_t>(times.count, 1);
  return fmt::format("{:.1f} ms, at most {:.1f}", milliseconds(times.total) / count,
                     milliseconds(times.longest));
}

std::string window_title(App& app) {
  if (!app.session) {
    return std::string(app.port_mode ? PRODUCT_NAME : GENERAL_PRODUCT_NAME);
  }
  const std::string stats = app.session->system->stats_line();
  // Port mode is tested before `launch`, so it decides the title when both are set.
  if (app.port_mode) return fmt::format("{} - {}", PRODUCT_NAME, stats);
  if (app.launch) return fmt::format("{} - {}", app.session->name, stats);
  return fmt::format("{} - {} - {}", GENERAL_PRODUCT_NAME, app.session->name, stats);
}

void App::sample_statistics(bool running) {
  const auto now = platform.clock->now();
  const auto elapsed = time_between(stats_since, now);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto part = elapsed - whole;
  // Both parts are needed: 1.2 s has a part of only 200 ms but a whole second, so it passes. An
  // early return leaves the presents counting on.
  if (whole.count() == 0 && part < STATS_WINDOW) return;
  // With no whole seconds the part is at least half a second, so the divisor cannot be 0. 90
  // presents in 1.5 s give 60.
  shown_fps = static_cast<float>(presents) /
              (static_cast<float>(part.count()) / 1e9F + static_cast<float>(whole.count()));
  presents = 0;
  stats_since = now;

  if (session) {
    // Taken out even when debug logging is off, so each sample covers its own window only. Without
    // a session the times stay untouched.
    const FrameTimes steps = std::exchange(step_times, FrameTimes{});
    const FrameTimes shown = std::exchange(present_times, FrameTimes{});
    auto& fps_log = log::logger("velmor::fps");
    if (fps_log.enabled(log::Level::Debug)) {
      fps_log.debug(
          "{:.1f} frames emulated and {:.1f} shown a second, emulating took {}, showing {}",
          session->aim.fps, shown_fps, frame_times_text(steps), frame_times_text(shown));
    }
  }
  // Comes after the rate is stored and the window restarted.
  if (auto* shown_window = window()) shown_window->set_title(window_title(*this));
  if (audio) {
    // Taken whether or not the emulation runs, so underruns from a pause are dropped instead of
    // being reported after it.
    const std::uint64_t underruns = audio->take_underruns();
    if (running && underruns > 0) {
      log::logger("velmor").warn("the sound ran dry {} times, the emulation is falling behind",
                                 underruns);
    }
  }
}

}  // namespace velmor::app
