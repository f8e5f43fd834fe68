// The motion pipeline: calibration, drift tracking and the dead zone.
#include "velmor/src/gyro/motion_filter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace velmor::gyro {
namespace {

using namespace std::chrono_literals;
using Clock = MotionFilter::Clock;

TEST(MotionFilter, TimeStepFirstReportAndClamps) {
  MotionFilter filter;
  const Clock::time_point t0{10s};
  EXPECT_FLOAT_EQ(filter.apply({}, t0).dt, 1.0F / 60.0F);
  EXPECT_FLOAT_EQ(filter.apply({}, t0 + 10ms).dt, 0.01F);
  EXPECT_FLOAT_EQ(filter.apply({}, t0 + 10ms).dt, 0.0005F);
  EXPECT_FLOAT_EQ(filter.apply({}, t0 + 2s).dt, 0.05F);
}

// Still samples until both 30 of them and 0.45 s: at 60 Hz the 30th, at 100 Hz the 45th.
TEST(MotionFilter, CalibratesOnStillSamplesOnly) {
  for (const auto step : {std::chrono::microseconds(16667), std::chrono::microseconds(10000)}) {
    MotionFilter filter;
    Clock::time_point now{5s};
    int samples = 0;
    // A fast turn during calibration only delays it.
    EXPECT_EQ(filter.apply({100, 0}, now).turns, (std::array<float, 2>{0, 0}));
    while (filter.calibrating()) {
      now += step;
      EXPECT_EQ(filter.apply({2, -1}, now).turns, (std::array<float, 2>{0, 0}));
      ++samples;
      ASSERT_LT(samples, 100);
    }
    EXPECT_EQ(samples, step.count() > 15000 ? 30 : 45);
    EXPECT_FLOAT_EQ(filter.bias()[0], 2);
    EXPECT_FLOAT_EQ(filter.bias()[1], -1);
  }
}

TEST(MotionFilter, DeadZoneAndDriftAfterCalibration) {
  MotionFilter filter;
  Clock::time_point now{5s};
  for (int i = 0; i < 30; ++i) (void)filter.apply({0, 0}, now += 20ms);
  ASSERT_FALSE(filter.calibrating());

  // 0.5 degrees per second: inside the dead zone, and the bias drifts towards it.
  EXPECT_EQ(filter.apply({0.5F, 0}, now += 20ms).turns, (std::array<float, 2>{0, 0}));
  EXPECT_NEAR(filter.bias()[0], 0.005F * 0.5F, 1e-7);
  filter.restart_calibration();
  for (int i = 0; i < 30; ++i) (void)filter.apply({0, 0}, now += 20ms);

  // 3.6 degrees per second: 0.01 turns less the 0.0025 dead zone.
  const auto moving = filter.apply({3.6F, 0}, now += 20ms);
  EXPECT_NEAR(moving.turns[0], 0.0075F, 1e-6);
  EXPECT_EQ(moving.turns[1], 0.0F);
  EXPECT_EQ(filter.bias()[0], 0.0F);  // too fast to be drift

  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(filter.apply({nan, 1}, now += 20ms).turns, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(filter.apply({1, std::numeric_limits<float>::infinity()}, now += 20ms).turns,
            (std::array<float, 2>{0, 0}));

  filter.restart_calibration();
  EXPECT_TRUE(filter.calibrating());
  EXPECT_EQ(filter.apply({3.6F, 0}, now += 20ms).turns, (std::array<float, 2>{0, 0}));
}

}  // namespace
}  // namespace velmor::gyro
