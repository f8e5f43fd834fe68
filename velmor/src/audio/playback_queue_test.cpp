// The playback queue: refilling, interpolation, drift correction and the ring.
#include "velmor/src/audio/playback_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmor::audio {
namespace {

// Pushes known frames straight into a queue's ring, pulls device frames with next_frame, and
// checks the output together with frac, the frames left, the underrun count and the refill state.
// A new queue starts out refilling, so a test must queue 1024 frames before it can see
// interpolated output. Expected samples are compared for exact equality, which is why they are
// built with the same f32 steps. The last test works the ring alone.
constexpr double QUEUE_SOURCE_RATE = 32728.498046875;

// Frames whose left sample is their index / 65536 and whose right is its negation.
std::vector<StereoF32> ramp_frames(std::size_t n, std::size_t first = 0) {
  std::vector<StereoF32> frames(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by a power of two is exact in f32 for indices this small, so a frame identifies its
    // index: 1024 becomes 0.015625.
    const float v = static_cast<float>(first + i) / 65536.0F;
    frames[i] = {v, -v};
  }
  return frames;
}

TEST(PlaybackQueue, PlaysSilenceUntil1024FramesThenTheFramesFromTheFirst) {
  PlaybackQueue q(QUEUE_SOURCE_RATE / 48000.0);
  // One frame short of the threshold. The ramp starts at 1 because frame 0 is silent and would
  // hide playback that began too early.
  q.frames.push_back(ramp_frames(1023, 1));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q.next_frame(), (StereoF32{0.0F, 0.0F}));
  EXPECT_EQ(q.frames.size(), 1023U);
  EXPECT_TRUE(q.refilling);

  q.frames.push_back(ramp_frames(1, 1024));
  EXPECT_EQ(q.next_frame(), (ramp_frames(1, 1)[0]));
  EXPECT_FALSE(q.refilling);
  EXPECT_EQ(q.refill_threshold, 1024U);
  EXPECT_EQ(q.underruns, 0U);
}

TEST(PlaybackQueue, StepsByTheRateRatioCorrectedByTheBacklog) {
  const double step = QUEUE_SOURCE_RATE / 48000.0;
  EXPECT_EQ(step, 32728.498046875 / 48000.0);
  struct Case {
    std::size_t queued;
    double advance;
  };
  const Case cases[] = {
      {4096, step},                   // at the centre: uncorrected
      {6144, step * (1.0 + 0.0025)},  // half a centre over: 0.25 % faster
      {2048, step * (1.0 - 0.0025)},  // half a centre under: 0.25 % slower
      {12000, step * 1.005},          // clamped at 0.5 %
  };
  for (const Case& c : cases) {
    PlaybackQueue q(step);
    q.frames.push_back(ramp_frames(c.queued));
    (void)q.next_frame();
    // frac starts at 0, so after one call it is the advance itself. With 6144 queued, the excess
    // of 2048 is half of 4096, giving half of the 0.5 % limit.
    EXPECT_EQ(q.frac, c.advance) << c.queued;
    EXPECT_EQ(q.frames.size(), c.queued) << c.queued;  // under one frame: nothing dropped yet
  }
}

TEST(PlaybackQueue, InterpolatesBetweenTheFirstTwoFramesAndDropsWhatItPassed) {
  PlaybackQueue q(0.75);
  // 4096 frames sit at the drift centre, so the first advance is exactly 0.75.
  std::vector<StereoF32> frames(4096, StereoF32{});
  frames[0] = {0.0F, 1.0F};
  frames[1] = {1.0F, 0.0F};
  frames[2] = {0.5F, 0.5F};
  q.frames.push_back(frames);
  EXPECT_EQ(q.next_frame(), (StereoF32{0.0F, 1.0F}));
  EXPECT_EQ(q.next_frame(), (StereoF32{0.75F, 0.25F}));
  // frac 1.5: one frame dropped, 0.5 between frames 1 and 2.
  EXPECT_EQ(q.frames.size(), 4095U);
  EXPECT_EQ(q.next_frame(), (StereoF32{0.75F, 0.25F}));
  // 4095 queued: a little under the step.
  EXPECT_NEAR(q.frac, 0.25, 1e-5);
  // One frame below the centre slows the step by about a millionth, so 0.5 + 0.75 - 1 lands just
  // under 0.25.
  EXPECT_LT(q.frac, 0.25);
}

TEST(PlaybackQueue, ADryQueueFadesCountsOneUnderrunAndResumesAt1024) {
  PlaybackQueue q(1.0);
  // Equal frames interpolate to themselves whatever frac is, so the fade below starts from exactly
  // 0.5 and -0.25.
  q.frames.push_back(std::vector<StereoF32>(1024, StereoF32{0.5F, -0.25F}));
  while (q.frames.size() > 1) (void)q.next_frame();
  EXPECT_EQ(q.underruns, 0U);

  float left = 0.5F;
  float right = -0.25F;
  for (int i = 0; i < 50; ++i) {
    // Multiplied once per frame, as a single power of 0.995 could round differently and fail the
    // exact comparison.
    left *= 0.995F;
    right *= 0.995F;
    EXPECT_EQ(q.next_frame(), (StereoF32{left, right})) << i;
  }
  EXPECT_EQ(q.underruns, 1U);

  q.frames.push_back(std::vector<StereoF32>(1022, StereoF32{0.125F, 0.125F}));
  left *= 0.995F;
  right *= 0.995F;
  EXPECT_EQ(q.next_frame(), (StereoF32{left, right}));  // 1023 queued: still fading
  q.frames.push_back(std::vector<StereoF32>(1, StereoF32{0.125F, 0.125F}));
  (void)q.next_frame();  // from the frame left over toward the new ones
  EXPECT_FALSE(q.refilling);
  // The frame left over is still 0.5 and colours the output until it is dropped. Each call
  // advances by almost one frame, so these calls carry the position past it.
  for (int i = 0; i < 3; ++i) (void)q.next_frame();
  EXPECT_EQ(q.next_frame(), (StereoF32{0.125F, 0.125F}));
  EXPECT_EQ(q.underruns, 1U);
}

TEST(PlaybackQueue, ClearWaitsFor4096FromEmptyAndRebufferKeepsTheFrames) {
  PlaybackQueue cleared(1.0);
  cleared.frames.push_back(std::vector<StereoF32>(2048, StereoF32{0.5F, 0.5F}));
  while (cleared.underruns == 0) (void)cleared.next_frame();  // dry: fading
  // Set by hand so that the reset to 0 can be told from a frac that was 0 already.
  cleared.frac = 0.5;
  cleared.clear();
  EXPECT_EQ(cleared.frames.size(), 0U);
  EXPECT_EQ(cleared.frac, 0.0);
  EXPECT_EQ(cleared.underruns, 0U);
  EXPECT_EQ(cleared.refill_threshold, 4096U);
  const StereoF32 last = cleared.last;
  // With a silent `last`, the fade checked below would pass trivially.
  EXPECT_NE(last, (StereoF32{}));
  cleared.frames.push_back(std::vector<StereoF32>(4095, StereoF32{0.25F, 0.25F}));
  EXPECT_EQ(cleared.next_frame(), (StereoF32{last.left * 0.995F, last.right * 0.995F}));
  cleared.frames.push_back(std::vector<StereoF32>(1, StereoF32{0.25F, 0.25F}));
  EXPECT_EQ(cleared.next_frame(), (StereoF32{0.25F, 0.25F}));
  EXPECT_EQ(cleared.refill_threshold, 1024U);

  PlaybackQueue rebuffered(1.0);
  rebuffered.frames.push_back(ramp_frames(3000));
  (void)rebuffered.next_frame();
  rebuffered.underruns = 3;
  const std::size_t kept = rebuffered.frames.size();
  rebuffered.rebuffer();
  EXPECT_EQ(rebuffered.frames.size(), kept);
  EXPECT_EQ(rebuffered.underruns, 0U);
  EXPECT_EQ(rebuffered.next_frame(), (StereoF32{0.0F, 0.0F}));  // the fade of frame 0
  // The first call advanced by less than one frame, so all 3000 are still held and this continues
  // the ramp up to 4096.
  rebuffered.frames.push_back(ramp_frames(4096 - kept, 3000));
  const StereoF32 a = rebuffered.frames[0];
  const StereoF32 b = rebuffered.frames[1];
  // Read before the call, since next_frame moves frac on.
  const auto f = static_cast<float>(rebuffered.frac);
  EXPECT_EQ(rebuffered.next_frame(),
            (StereoF32{a.left + (b.left - a.left) * f, a.right + (b.right - a.right) * f}));
}

TEST(FrameRing, KeepsOrderAcrossGrowthAndWrap) {
  FrameRing ring;
  std::size_t next_in = 0;
  std::size_t next_out = 0;
  // Pushes and pops of uneven sizes wrap the head around and grow the ring twice.
  for (int round = 0; round < 40; ++round) {
    const std::size_t in = 300 + static_cast<std::size_t>(round) * 37;
    ring.push_back(ramp_frames(in, next_in));
    next_in += in;
    // Three rounds change the held count by +100, +10 and -80, so the ring gains 30 frames and
    // never runs empty here.
    const std::size_t out = in - 100 + static_cast<std::size_t>(round % 3) * 90;
    for (std::size_t i = 0; i < ring.size(); i += 97) {
      ASSERT_EQ(ring[i], ramp_frames(1, next_out + i)[0]) << round;
    }
    ring.pop_front(out);
    next_out += std::min(out, next_in - next_out);
    ASSERT_EQ(ring.size(), next_in - next_out);
  }
  ring.pop_front(ring.size() + 5);
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace velmor::audio
