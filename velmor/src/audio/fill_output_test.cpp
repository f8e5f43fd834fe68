// The device fills: conversions, channel layouts and the chunks of a buffer.
#include "velmor/src/audio/fill_output.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace velmor::audio {
namespace {

// Checks the device fills from single samples up to whole buffers: conversion at the edges of each
// format, layout for one, two, three and six channels, a buffer that ends mid-chunk, and a queue
// that is still refilling. The layout tests share a helper that puts the queue straight into its
// playing state, so expected values follow from one known frame.
TEST(FillOutput, ConvertsOneSampleToEachFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x;
    std::int16_t i16;
    std::uint16_t u16;
    std::int32_t i32;
  };
  // Floats just below 2^31 are 128 apart, which is why the largest input under 1 gives 2147483520
  // as i32. The small inputs scale to about 1.31 in 16 bits and 85899.3 in 32, and lose the
  // fraction.
  const Case cases[] = {
      {0.0F, 0, 0x8000, 0},
      {0.5F, 16384, 0xC000, 1 << 30},
      {-0.5F, -16384, 0x4000, -(1 << 30)},
      {1.0F, 32767, 0xFFFF, 2147483647},  // full scale: clamped, saturated
      {-1.0F, -32768, 0x0000, -2147483647 - 1},
      {1.5F, 32767, 0xFFFF, 2147483647},
      {-3.0F, -32768, 0x0000, -2147483647 - 1},
      {0.99999994F, 32767, 0xFFFF, 2147483520},  // the largest f32 under 1
      {-0.00004F, -1, 0x7FFF, -85899},           // truncated toward zero
      {0.00004F, 1, 0x8001, 85899},
      {nan, 0, 0x8000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample_i16(c.x), c.i16) << c.x;
    EXPECT_EQ(sample_u16(c.x), c.u16) << c.x;
    EXPECT_EQ(sample_i32(c.x), c.i32) << c.x;
  }
}

// A playing queue whose every device frame is `frame`: it never advances with a step of 0.
void play_one_frame(SharedQueue& shared, StereoF32 frame) {
  shared.queue.step = 0.0;
  // Two frames or more are needed, or next_frame would go back to refilling.
  shared.queue.frames.push_back(std::vector<StereoF32>(4096, frame));
  // A new queue starts out refilling and would give faded silence instead of the frame.
  shared.queue.refilling = false;
}

TEST(FillOutput, LaysFramesOutByChannelCount) {
  const StereoF32 frame{0.5F, -0.25F};

  SharedQueue mono(1.0);
  play_one_frame(mono, frame);
  // Filled with a value the frame cannot produce, so a sample left unwritten shows up.
  std::vector<float> mono_out(2, 9.0F);
  fill_output_f32(mono, mono_out, 1);
  EXPECT_EQ(mono_out, (std::vector<float>{0.125F, 0.125F}));

  SharedQueue mono_u16(1.0);
  play_one_frame(mono_u16, frame);
  std::vector<std::uint16_t> mono_u16_out(2);
  fill_output_u16(mono_u16, mono_u16_out, 1);
  // The mean 0.125 is 4096, or 0x1000, in 16 bits; the flipped top bit makes it 0x9000.
  EXPECT_EQ(mono_u16_out, (std::vector<std::uint16_t>{0x9000, 0x9000}));

  SharedQueue stereo(1.0);
  play_one_frame(stereo, frame);
  std::vector<std::int16_t> stereo_out(4);
  fill_output_i16(stereo, stereo_out, 2);
  EXPECT_EQ(stereo_out, (std::vector<std::int16_t>{16384, -8192, 16384, -8192}));

  SharedQueue six(1.0);
  play_one_frame(six, frame);
  std::vector<std::uint16_t> six_out(12, 1);
  fill_output_u16(six, six_out, 6);
  // -0.25 is -8192, or 0xE000, which becomes 0x6000 with the top bit flipped.
  EXPECT_EQ(six_out, (std::vector<std::uint16_t>{0xC000, 0x6000, 0x8000, 0x8000, 0x8000, 0x8000,
                                                 0xC000, 0x6000, 0x8000, 0x8000, 0x8000, 0x8000}));

  SharedQueue six_f32(1.0);
  play_one_frame(six_f32, frame);
  std::vector<float> six_f32_out(12, 9.0F);
  fill_output_f32(six_f32, six_f32_out, 6);
  EXPECT_EQ(six_f32_out, (std::vector<float>{0.5F, -0.25F, 0, 0, 0, 0, 0.5F, -0.25F, 0, 0, 0, 0}));

  SharedQueue wide(1.0);
  play_one_frame(wide, frame);
  // Starts at 1 because silence is 0 here, and a skipped third channel would otherwise pass.
  std::vector<std::int32_t> wide_out(6, 1);
  fill_output_i32(wide, wide_out, 3);
  EXPECT_EQ(wide_out, (std::vector<std::int32_t>{1 << 30, -(1 << 29), 0, 1 << 30, -(1 << 29), 0}));
}

TEST(FillOutput, TakesOneQueueFramePerChunkAndAShortLastChunkIsMono) {
  // Five samples of a stereo device: two whole frames, then one sample of the mean.
  SharedQueue shared(1.0);
  play_one_frame(shared, {1.0F, 0.0F});
  // Three steps of 0.25 give exactly 0.75 only if the drift correction is zero at a backlog of
  // 4096 frames.
  shared.queue.step = 0.25;
  std::vector<float> out(5);
  fill_output_f32(shared, out, 2);
  EXPECT_EQ(out, (std::vector<float>{1.0F, 0.0F, 1.0F, 0.0F, 0.5F}));
  EXPECT_EQ(shared.queue.frac, 0.75);  // three device frames, none past the first queue frame
}

TEST(FillOutput, PlaysSilenceWhileTheQueueRefills) {
  SharedQueue shared(1.0);
  // Too few frames to end the first refill, and the last frame played is still zero, so the fade
  // has nothing to fade from.
  shared.queue.frames.push_back(std::vector<StereoF32>(1000, StereoF32{0.5F, 0.5F}));
  std::vector<std::uint16_t> out(8, 1);
  fill_output_u16(shared, out, 2);
  EXPECT_EQ(out, std::vector<std::uint16_t>(8, 0x8000));
  // A refilling queue returns before it takes any frame out.
  EXPECT_EQ(shared.queue.frames.size(), 1000U);
}

}  // namespace
}  // namespace velmor::audio
