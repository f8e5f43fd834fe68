// The stretcher: pass-through at ratio 1.0, the ratio's steps, the grain search and the bounds.
#include "velmor/src/audio/time_stretcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "velmor/src/audio/grain_search.hpp"

namespace velmor::audio {
namespace {

// Feeds the stretcher and its grain search seeded noise, tones, constants and silence, and checks
// where grains come from and what reaches the queue. The backlog put into the queue beforehand
// selects the mode: 2048 frames or more keep a fresh stretcher at ratio 1.0, an empty queue drives
// it toward 2.0. The search is also compared with a plain version written out here. Noise is used
// where a run of samples must be recognisable.
std::vector<StereoF32> noise_frames(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-0.5F, 0.5F);
  std::vector<StereoF32> frames(n);
  for (StereoF32& f : frames) f = {sample(random), sample(random)};
  return frames;
}

std::vector<StereoF32> all_frames(const FrameRing& ring) {
  std::vector<StereoF32> out(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) out[i] = ring[i];
  return out;
}

TEST(HannWindow, IsPeriodicAndItsHalvesAddUpToOne) {
  const auto w = hann_window();
  EXPECT_EQ(w[0], 0.0F);
  // A periodic window peaks exactly at 256; a symmetric one of 512 values would peak between 255
  // and 256, and its halves would not sum to one.
  EXPECT_EQ(w[256], 1.0F);
  EXPECT_EQ(w[128], w[384]);
  for (std::size_t i = 0; i < HOP; ++i) EXPECT_NEAR(w[i] + w[i + HOP], 1.0F, 1e-6F) << i;
}

TEST(TimeStretcher, PassesInputThroughAtRatioOneInWholeGrains) {
  PlaybackQueue queue(1.0);
  // More than the 2048 target, so the deficit is 0 and the ratio never leaves 1.0.
  queue.frames.push_back(std::vector<StereoF32>(4096, StereoF32{}));
  TimeStretcher stretcher;
  const auto input = noise_frames(547 * 8, 7);
  for (std::size_t push = 0; push < 8; ++push) {
    stretcher.stretch(std::span(input).subspan(push * 547, 547), queue);
    EXPECT_EQ(stretcher.ratio(), 1.0);
    // Grains while j + 640 frames are there: j = 0, 256, 512, ...
    const std::size_t total = (push + 1) * 547;
    const std::size_t grains = total >= 640 ? (total - 640) / 256 + 1 : 0;
    ASSERT_EQ(queue.frames.size(), 4096 + grains * 256) << push;
    // The loop stops with fewer than j + 640 frames, and trimming keeps those from j - 384 on, so
    // fewer than 1024 remain.
    EXPECT_LT(stretcher.buffered(), 1024U);
  }
  // At ratio 1.0 the read position is set to the natural start, which leaves nothing to search
  // for.
  EXPECT_EQ(stretcher.searches(), 0U);

  // The first grain fades in over the zero tail; from there on the output is the input.
  const auto out = all_frames(queue.frames);
  const std::size_t produced = out.size() - 4096;
  for (std::size_t i = 0; i < HOP; ++i) {
    const StereoF32 faded = out[4096 + i];
    EXPECT_EQ(faded.left, input[i].left * hann_window()[i]) << i;
  }
  for (std::size_t i = HOP; i < produced; ++i) {
    ASSERT_NEAR(out[4096 + i].left, input[i].left, 1e-6F) << i;
    ASSERT_NEAR(out[4096 + i].right, input[i].right, 1e-6F) << i;
  }
}

TEST(TimeStretcher, RatioStepsAFifthTowardTheBacklogsTargetAndSnapsToOne) {
  TimeStretcher stretcher;
  // Each step covers a fifth of the distance to 2.0: 1 + 0.2, then 0.8 / 5 = 0.16 more, then 0.64
  // / 5 = 0.128 more.
  const double expected[] = {1.2, 1.36, 1.488};
  for (const double ratio : expected) {
    stretcher.update_ratio(0);
    EXPECT_DOUBLE_EQ(stretcher.ratio(), ratio);
  }
  TimeStretcher half;
  half.update_ratio(1024);  // half the backlog: target 1.5
  EXPECT_DOUBLE_EQ(half.ratio(), 1.1);

  TimeStretcher decaying;
  decaying.update_ratio(0);
  decaying.update_ratio(0);
  ASSERT_DOUBLE_EQ(decaying.ratio(), 1.36);
  // The excess of 0.36 shrinks by a fifth per call. After 26 calls it is about 0.00109, still
  // above the snap limit of 0.001; the 27th brings it to about 0.00087 and snaps.
  for (int call = 1; call <= 26; ++call) {
    // 2048 and 9000 ask for the same target, as a surplus counts as no deficit.
    decaying.update_ratio(call % 2 == 0 ? 2048 : 9000);
    ASSERT_GT(decaying.ratio(), 1.0) << call;
  }
  decaying.update_ratio(2048);
  EXPECT_EQ(decaying.ratio(), 1.0);
}

// The search as written out plainly: one candidate after the other.
std::size_t plain_search(const std::vector<StereoF32>& input, std::size_t j, std::size_t natural) {
  const auto x = [&](std::size_t i) { return input[i].left + input[i].right; };
  const std::size_t from = j >= 128 ? j - 128 : 0;
  std::size_t best = from;
  float best_score = -std::numeric_limits<float>::infinity();
  for (std::size_t k = from; k <= j + 128; ++k) {
    float dot = 0.0F;
    // The small start value keeps the division below defined for silence.
    float energy = 1e-9F;
    for (std::size_t m = 0; m < 256; ++m) {
      dot += x(natural + m) * x(k + m);
      energy += x(k + m) * x(k + m);
    }
    // Only the candidate's energy is divided out; that of the natural run is the same for all
    // candidates and cannot change their order.
    const float score = dot / std::sqrt(energy);
    const auto apart = [&](std::size_t a) { return a > natural ? a - natural : natural - a; };
    // A tie goes to the candidate nearer to natural, and to the later one when both are equally
    // far.
    if (k == from || score > best_score || (score == best_score && apart(k) <= apart(best))) {
      best = k;
      best_score = score;
    }
  }
  return best;
}

TEST(GrainSearch, FindsWhatThePlainSearchFinds) {
  std::mt19937 random(11);
  std::vector<float> scratch;
  for (int round = 0; round < 60; ++round) {
    const auto input = noise_frames(2000, static_cast<std::uint32_t>(round));
    // With j at most 1000 and natural at most j + 256, every run read ends well inside the 2000
    // frames.
    const std::size_t j = std::uniform_int_distribution<std::size_t>(0, 1000)(random);
    const std::size_t natural =
        std::uniform_int_distribution<std::size_t>(j >= 128 ? j - 128 : 0, j + 256)(random);
    ASSERT_EQ(best_grain_start(input, j, natural, scratch), plain_search(input, j, natural))
        << round;
  }
}

TEST(GrainSearch, PicksTheRunThatContinuesTheGrain) {
  struct Case {
    std::size_t j;
    std::size_t natural;
    std::size_t copy_at;  // where the natural run is repeated
  };
  const Case cases[] = {
      {600, 800, 530},   // in range
      {100, 400, 0},     // j < 128: the search starts at 0
      {600, 1000, 728},  // the last candidate
  };
  std::vector<float> scratch;
  for (const Case& c : cases) {
    auto input = noise_frames(1500, 3);
    // In each case natural itself lies outside the candidates, so the copy is the only perfect
    // match, and no other run can score higher than an exact copy.
    for (std::size_t m = 0; m < 256; ++m) input[c.copy_at + m] = input[c.natural + m];
    EXPECT_EQ(best_grain_start(input, c.j, c.natural, scratch), c.copy_at) << c.copy_at;
  }
}

TEST(GrainSearch, SilenceGoesToNaturalOrTheNearerEnd) {
  // Every candidate scores 0 here, so the tie rule alone picks the start.
  const std::vector<StereoF32> silence(2000);
  struct Case {
    std::size_t j;
    std::size_t natural;
    std::size_t start;
  };
  const Case cases[] = {
      {600, 650, 650},  // natural in range
      {600, 900, 728},  // natural above: the last candidate
      {300, 160, 172},  // natural below (j - 128 = 172)
      {50, 100, 100},   // j < 128
  };
  std::vector<float> scratch;
  for (const Case& c : cases) {
    EXPECT_EQ(best_grain_start(silence, c.j, c.natural, scratch), c.start) << c.natural;
  }
}

TEST(TimeStretcher, StretchesToTwiceTheLengthWhileTheQueueStaysEmpty) {
  PlaybackQueue queue(1.0);
  TimeStretcher stretcher;
  // A 1 kHz tone at the DSP rate: the stretch keeps its pitch.
  std::vector<StereoF32> tone(547 * 120);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    const auto v = static_cast<float>(
        0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 32728.498046875));
    tone[i] = {v, v};
  }
  std::vector<StereoF32> out;
  for (std::size_t push = 0; push < 120; ++push) {
    stretcher.stretch(std::span(tone).subspan(push * 547, 547), queue);
    const auto frames = all_frames(queue.frames);
    out.insert(out.end(), frames.begin(), frames.end());
    // Emptied after every push, so each call finds the full deficit and the ratio keeps climbing
    // toward 2.0.
    queue.frames.clear();
  }
  EXPECT_GT(stretcher.ratio(), 1.999);
  EXPECT_GT(stretcher.searches(), 100U);
  // The tolerance covers the first pushes, while the ratio is still climbing, and the input left
  // unplayed at the end.
  EXPECT_NEAR(static_cast<double>(out.size()) / static_cast<double>(tone.size()), 2.0, 0.05);

  // Zero crossings of the second half against the tone's.
  const auto crossings = [](const std::vector<StereoF32>& f, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from + 1; i < to; ++i) n += (f[i - 1].left < 0) != (f[i].left < 0);
    return static_cast<double>(n) / static_cast<double>(to - from);
  };
  // A sine crosses zero twice per cycle. Stretching by slowing the samples down would halve this
  // rate; repeating grains keeps it. The second half is measured because the ratio has settled by
  // then.
  const double expected = 2000.0 / 32728.498046875;
  EXPECT_NEAR(crossings(out, out.size() / 2, out.size()) / expected, 1.0, 0.01);
}

TEST(TimeStretcher, CutsAnOverfullQueueToTheNewest4096) {
  PlaybackQueue queue(1.0);
  queue.frames.push_back(std::vector<StereoF32>(16000, StereoF32{}));
  TimeStretcher stretcher;
  const auto input = noise_frames(2000, 5);
  stretcher.stretch(input, queue);
  // Six grains add 1536 frames to the 16000, and 17536 is over the cap, so the oldest 13440 go.
  ASSERT_EQ(queue.frames.size(), 4096U);
  // The last grain's last frame is the newest: input[1535] (grains at 0, 256, ..., 1280).
  EXPECT_NEAR(queue.frames[4095].left, input[1535].left, 1e-6F);
  // 2560 of the old frames stay ahead of the grains.
  EXPECT_EQ(queue.frames[2559].left, 0.0F);
  EXPECT_NEAR(queue.frames[2560 + 256].left, input[256].left, 1e-6F);
}

TEST(TimeStretcher, ResetStartsOver) {
  PlaybackQueue queue(1.0);
  TimeStretcher stretcher;
  // The empty queue raises the ratio to 1.2, so reset has a changed ratio to undo as well as
  // buffered input and a tail.
  stretcher.stretch(noise_frames(3000, 9), queue);
  ASSERT_TRUE(stretcher.started());
  ASSERT_GT(stretcher.ratio(), 1.0);
  stretcher.reset();
  EXPECT_FALSE(stretcher.started());
  EXPECT_EQ(stretcher.ratio(), 1.0);
  EXPECT_EQ(stretcher.buffered(), 0U);

  // The next grain fades in again over a zero tail.
  queue.frames.clear();
  queue.frames.push_back(std::vector<StereoF32>(4096, StereoF32{}));
  // 640 frames are the least that yield a grain: 512 for the grain and 128 for the search range.
  // Input surviving the reset could yield more than one.
  const std::vector<StereoF32> ones(640, StereoF32{1.0F, 1.0F});
  stretcher.stretch(ones, queue);
  ASSERT_EQ(queue.frames.size(), 4096U + 256U);
  EXPECT_EQ(queue.frames[4096].left, 0.0F);
  // Ones turn the output into the window itself, so anything left in the tail would show up as an
  // offset.
  EXPECT_EQ(queue.frames[4096 + 128].left, hann_window()[128]);
}

}  // namespace
}  // namespace velmor::audio
