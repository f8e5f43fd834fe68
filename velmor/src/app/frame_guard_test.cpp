// The frame-interpolation guard over scripted frame timings: warm-up, the samples it ignores,
// the pauses and their back-off, the way back, and its switch.
#include "velmor/src/app/frame_guard.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velmor/testing/app/log_lines_testing.hpp"

namespace velmor::app {
namespace {

struct Sample {
  double wait_ms;
  double interval_ms;
};

constexpr Sample GOOD{1.0, 16.7};
constexpr Sample SLOW_GPU{6.0, 16.7};  // waits past 5 ms on the GPU

// Feeds the guard one frame after another.
struct Frames {
  bool next(Sample s) { return guard.check(true, frame++, s.wait_ms, s.interval_ms, false); }
  // Frames until the guard refuses one; the frame it refused, or none within `limit`.
  std::optional<std::uint64_t> until_paused(Sample s, int limit = 1000) {
    for (int i = 0; i < limit; ++i) {
      if (!next(s)) return frame - 1;
    }
    return std::nullopt;
  }

  FrameGuard guard;
  std::uint64_t frame = 1000;
};

TEST(FrameGuard, WarmUpFramesAreAllowedAndNeverSampled) {
  Frames f;
  // Twenty terrible frames first: they count for nothing.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(f.next({90.0, 120.0}));
  // Then two windows of 30 slow-GPU frames: the sixtieth sample pauses.
  const std::optional<std::uint64_t> paused = f.until_paused(SLOW_GPU);
  EXPECT_EQ(paused, 1000U + 20 + 59);
  EXPECT_TRUE(f.guard.paused());
}

TEST(FrameGuard, WhichIntervalsAreSamples) {
  struct Case {
    double interval_ms;
    bool pauses;
  };
  // Every interval is slow and the window's mean above 19 ms, with the GPU wait at 0.
  for (const Case c : {Case{149.0, true}, Case{150.0, false}, Case{0.0, false}, Case{-3.0, false},
                       Case{20.0, false}, Case{20.5, true}}) {
    Frames f;
    EXPECT_EQ(f.until_paused({0.0, c.interval_ms}, 200).has_value(), c.pauses) << c.interval_ms;
  }
}

TEST(FrameGuard, AWindowIsGoodWithFewSlowFramesOrAShortMeanInterval) {
  // 14 of 30 frames at 25 ms, the rest at 17: at most half slow, mean 20.7 ms.
  Frames few;
  for (int i = 0; i < 20; ++i) (void)few.next(GOOD);
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(few.next({1.0, i < 14 ? 25.0 : 17.0}));
  }
  // 16 of 30 slow, but at 20.5 ms against 17: mean 18.9 ms.
  Frames short_mean;
  for (int i = 0; i < 20; ++i) (void)short_mean.next(GOOD);
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(short_mean.next({1.0, i < 16 ? 20.5 : 17.0}));
  }
  // 16 of 30 slow at 25 ms: mean 21.3 ms, two such windows pause.
  Frames bad;
  for (int i = 0; i < 20; ++i) (void)bad.next(GOOD);
  bool refused = false;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < 30; ++i) refused |= !bad.next({1.0, i < 16 ? 25.0 : 17.0});
  }
  EXPECT_TRUE(refused);
}

TEST(FrameGuard, PausesGrowFrom180To720AndTheRetryIsLogged) {
  const testing::VelmorLines lines;
  Frames f;
  std::vector<std::uint64_t> pauses;
  for (int round = 0; round < 4; ++round) {
    const std::optional<std::uint64_t> paused_at = f.until_paused(SLOW_GPU);
    ASSERT_TRUE(paused_at.has_value());
    // Refused up to the frame before resume_at, whatever the samples.
    std::uint64_t refused = 0;
    while (!f.next(GOOD)) ++refused;
    pauses.push_back(refused + 1);
    EXPECT_EQ(f.frame - 1, f.guard.resume_at());
  }
  EXPECT_EQ(pauses, (std::vector<std::uint64_t>{180, 360, 720, 720}));

  const std::vector<std::string> logged = testing::VelmorLines::take();
  ASSERT_EQ(logged.size(), 8U);
  EXPECT_EQ(logged[0],
            "qel: frame interpolation paused by GPU guard (wait 6.0 ms, refresh 16.7 ms, 0/30 "
            "slow); retrying in 3s (frame 1079)");
  EXPECT_EQ(logged[1], "qel: frame interpolation guard retrying (frame 1259)");
  EXPECT_TRUE(logged[2].ends_with("retrying in 6s (frame 1339)")) << logged[2];
  EXPECT_TRUE(logged[4].ends_with("retrying in 12s (frame 1779)")) << logged[4];
  EXPECT_TRUE(logged[6].ends_with("retrying in 12s (frame 2579)")) << logged[6];
  EXPECT_EQ(logged[7], "qel: frame interpolation guard retrying (frame 3299)");
}

TEST(FrameGuard, TwentyGoodWindowsInARowBringTheBackOffBack) {
  Frames f;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(f.until_paused(SLOW_GPU).has_value());
    while (!f.next(GOOD)) {
    }
  }
  EXPECT_EQ(f.guard.backoff(), 720U);
  // The retry's warm-up and 19 good windows, one bad one, 19 more: still 720.
  for (int i = 0; i < 20 + 19 * 30; ++i) ASSERT_TRUE(f.next(GOOD));
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(f.next(SLOW_GPU));
  for (int i = 0; i < 19 * 30; ++i) ASSERT_TRUE(f.next(GOOD));
  EXPECT_EQ(f.guard.backoff(), 720U);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(f.next(GOOD));
  EXPECT_EQ(f.guard.backoff(), 180U);
}

TEST(FrameGuard, TheResumeFrameSaturates) {
  Frames f;
  f.frame = std::numeric_limits<std::uint64_t>::max() - 100;
  ASSERT_TRUE(f.until_paused(SLOW_GPU, 90).has_value());
  EXPECT_EQ(f.guard.resume_at(), std::numeric_limits<std::uint64_t>::max());
}

TEST(FrameGuard, UnwantedResetsAndBypassAllows) {
  Frames f;
  ASSERT_TRUE(f.until_paused(SLOW_GPU).has_value());
  EXPECT_FALSE(f.guard.check(true, f.frame, 1.0, 16.7, false));
  // Bypassed: allowed at once, and no longer paused.
  EXPECT_TRUE(f.guard.check(true, f.frame, 1.0, 16.7, true));
  EXPECT_FALSE(f.guard.paused());

  ASSERT_TRUE(f.until_paused(SLOW_GPU).has_value());
  EXPECT_FALSE(f.guard.check(false, f.frame, 1.0, 16.7, false));
  EXPECT_FALSE(f.guard.paused());
  EXPECT_EQ(f.guard.backoff(), FrameGuard::FIRST_BACKOFF);
  // Wanted again: a fresh warm-up, then two slow windows pause for 180 frames again.
  const std::optional<std::uint64_t> paused_at = f.until_paused(SLOW_GPU);
  ASSERT_TRUE(paused_at.has_value());
  EXPECT_EQ(f.guard.resume_at(), *paused_at + 180);
}

TEST(FrameGuard, OnlyAZeroSwitchesTheGuardOff) {
  struct Case {
    std::optional<std::string_view> value;
    bool off;
  };
  for (const Case c : {Case{"0", true}, Case{" 0 ", true}, Case{"\t0\n", true}, Case{"00", false},
                       Case{"no", false}, Case{"false", false}, Case{"", false}, Case{"0 0", false},
                       Case{std::nullopt, false}}) {
    EXPECT_EQ(smooth_guard_switched_off(c.value), c.off) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace velmor::app
