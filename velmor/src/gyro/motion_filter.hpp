// The gyro's motion pipeline: the time step between motion reports, bias calibration while the
// controller is still, slow drift tracking and a radial dead zone, in turns per second.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "velmor/src/gyro/motion_report.hpp"

namespace velmor::gyro {

struct FilteredMotion {
  float dt = 0;                  // seconds since the last motion report, clamped
  std::array<float, 2> turns{};  // turns per second; (0, 0) while calibrating
};

class MotionFilter {
 public:
  using Clock = std::chrono::steady_clock;

  [[nodiscard]] FilteredMotion apply(MotionSample rate, Clock::time_point now);
  // Starts calibrating again: no samples, zero time and sum, bias (0, 0).
  void restart_calibration();
  [[nodiscard]] bool calibrating() const;
  [[nodiscard]] std::array<float, 2> bias() const { return bias_; }

 private:
  std::optional<Clock::time_point> last_motion_;
  std::uint32_t samples_ = 0;
  double collected_ = 0;  // seconds, summed in double so 45 steps of 0.01 s make 0.45
  std::array<float, 2> sum_{};
  std::array<float, 2> bias_{};
};

}  // namespace velmor::gyro
