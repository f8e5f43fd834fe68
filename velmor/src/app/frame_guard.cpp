/*
 * Decides frame by frame whether interpolation may run, judging by GPU waits and refresh
 * intervals. After a warm-up, check gathers samples into windows and rates each full one; two bad
 * windows in a row start a pause. When the pause ends, restart_window clears the samples and
 * interpolation is tried again. State carries over between calls, so the frame numbers passed in
 * must come from one running count.
 */
#include "velmor/src/app/frame_guard.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::app {
namespace {

// Samples at or past this are stalls (loading, a dragged window), not a slow GPU.
constexpr double STALL_MS = 150.0;
constexpr double SLOW_INTERVAL_MS = 20.0;
constexpr double GOOD_WAIT_MS = 5.0;
constexpr double GOOD_INTERVAL_MS = 19.0;
constexpr std::uint32_t BAD_WINDOWS_TO_PAUSE = 2;
constexpr std::uint32_t GOOD_WINDOWS_TO_RECOVER = 20;

}  // namespace

// Leaves backoff_ alone, so a retry that fails again pauses for longer.
void FrameGuard::restart_window() {
  wait_sum_ = 0;
  interval_sum_ = 0;
  slow_ = 0;
  count_ = 0;
  bad_windows_ = 0;
  warmup_ = WARMUP_FRAMES;
}

bool FrameGuard::check(bool wanted, std::uint64_t frame, double gpu_wait_ms, double interval_ms,
                       bool bypass) {
  if (!wanted) {
    // A full reset, which also forgets the lengthened backoff.
    if (active_) *this = FrameGuard{};
    return false;
  }
  if (!active_) {
    active_ = true;
    restart_window();
  }
  if (bypass) {
    paused_ = false;
    return true;
  }
  if (paused_) {
    if (frame < resume_at_) return false;
    paused_ = false;
    restart_window();
    log::logger("velmor").info("qel: frame interpolation guard retrying (frame {})", frame);
    return true;
  }
  if (warmup_ > 0) {
    --warmup_;
    return true;
  }
  // Such samples are dropped without counting towards the window.
  if (interval_ms <= 0.0 || interval_ms >= STALL_MS) return true;

  wait_sum_ += gpu_wait_ms;
  interval_sum_ += interval_ms;
  if (interval_ms > SLOW_INTERVAL_MS) ++slow_;
  ++count_;
  if (count_ < WINDOW) return true;

  const double mean_wait = wait_sum_ / count_;
  const double mean_interval = interval_sum_ / count_;
  // Copied because the counters are cleared before the verdict, and the log line still needs them.
  const std::uint32_t slow = slow_;
  const std::uint32_t count = count_;
  wait_sum_ = 0;
  interval_sum_ = 0;
  slow_ = 0;
  count_ = 0;

  // A short wait is required; beyond that, either at most half the samples are slow or the mean
  // interval is good.
  if (mean_wait <= GOOD_WAIT_MS && (slow * 2 <= count || mean_interval <= GOOD_INTERVAL_MS)) {
    bad_windows_ = 0;
    ++good_windows_;
    if (good_windows_ >= GOOD_WINDOWS_TO_RECOVER) backoff_ = FIRST_BACKOFF;
    return true;
  }
  good_windows_ = 0;
  if (++bad_windows_ < BAD_WINDOWS_TO_PAUSE) return true;

  const std::uint64_t pause = backoff_;
  bad_windows_ = 0;
  // Saturates at the largest value instead of wrapping round to an early frame.
  resume_at_ = frame > std::numeric_limits<std::uint64_t>::max() - pause
                   ? std::numeric_limits<std::uint64_t>::max()
                   : frame + pause;
  backoff_ = std::min(pause * 2, LONGEST_BACKOFF);
  paused_ = true;
  log::logger("velmor").info(
      "qel: frame interpolation paused by GPU guard (wait {:.1f} ms, refresh {:.1f} ms, {}/{} "
      "slow); retrying in {}s (frame {})",
      mean_wait, mean_interval, slow, count, pause / 60, frame);
  return false;
}

bool smooth_guard_switched_off(std::optional<std::string_view> value) {
  // Unset gives false, and surrounding whitespace is ignored, so " 0 " counts as off.
  return value && base::trim_whitespace(*value) == "0";
}

bool smooth_guard_bypassed() {
  static base::OnceCell<bool> cell;
  return cell.get([] {
    const std::optional<std::string> value = base::env_text("VELMOR_SMOOTH_GUARD");
    return smooth_guard_switched_off(value ? std::optional<std::string_view>(*value)
                                           : std::nullopt);
  });
}

}  // namespace velmor::app
