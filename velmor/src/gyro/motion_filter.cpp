// The motion pipeline from degrees per second to turns per second.
#include "velmor/src/gyro/motion_filter.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::gyro {
namespace {

constexpr float DT_MIN = 0.0005F;
constexpr float DT_MAX = 0.05F;
constexpr float DT_FIRST = 1.0F / 60.0F;
// Calibration needs this many still samples over this long; faster samples do not count.
constexpr std::uint32_t CALIBRATION_SAMPLES = 30;
constexpr float CALIBRATION_SECONDS = 0.45F;
constexpr float STILL_RATE = 12.0F;  // degrees per second
// Below this the controller counts as nearly still and the bias follows its drift.
constexpr float DRIFT_RATE = 1.8F;
constexpr float DRIFT_GAIN = 0.25F;
constexpr float DRIFT_STEP_MAX = 0.05F;
constexpr float DEAD_ZONE = 0.0025F;  // turns per second

}  // namespace

bool MotionFilter::calibrating() const {
  return samples_ < CALIBRATION_SAMPLES || collected_ < CALIBRATION_SECONDS;
}

void MotionFilter::restart_calibration() {
  samples_ = 0;
  collected_ = 0;
  sum_ = {};
  bias_ = {};
}

FilteredMotion MotionFilter::apply(MotionSample rate, Clock::time_point now) {
  FilteredMotion out;
  if (last_motion_) {
    const std::chrono::duration<float> since = now - *last_motion_;
    out.dt = std::clamp(since.count(), DT_MIN, DT_MAX);
  } else {
    out.dt = DT_FIRST;
  }
  last_motion_ = now;
  if (!std::isfinite(rate.x) || !std::isfinite(rate.y)) return out;

  if (calibrating()) {
    if (std::hypot(rate.x, rate.y) <= STILL_RATE) {
      sum_[0] += rate.x;
      sum_[1] += rate.y;
      ++samples_;
      collected_ += out.dt;
      bias_ = {sum_[0] / static_cast<float>(samples_), sum_[1] / static_cast<float>(samples_)};
    }
    return out;
  }

  const float cx = rate.x - bias_[0];
  const float cy = rate.y - bias_[1];
  if (std::hypot(cx, cy) < DRIFT_RATE) {
    const float step = std::min(DRIFT_GAIN * out.dt, DRIFT_STEP_MAX);
    bias_[0] += step * cx;
    bias_[1] += step * cy;
  }
  const float tx = cx / 360.0F;
  const float ty = cy / 360.0F;
  const float length = std::hypot(tx, ty);
  if (length <= DEAD_ZONE) return out;
  const float scale = (length - DEAD_ZONE) / length;
  out.turns = {tx * scale, ty * scale};
  return out;
}

}  // namespace velmor::gyro
