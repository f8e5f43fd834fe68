// The audio output: the push side over a queue no device reads, and SDL's dummy and disk drivers.
#include "velmor/src/audio/audio_output.hpp"

#include <SDL_audio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor/src/audio/fill_output.hpp"
#include "velmor/src/audio/stream_error.hpp"
#include "velmor/testing/audio/disk_audio_test_support.hpp"

namespace velmor::audio {
namespace {

constexpr double OUTPUT_SOURCE_RATE = 32728.498046875;

// Interleaved 16-bit stereo: a sine of `hz` at `amplitude`, from frame `first` on.
std::vector<std::int16_t> tone_samples(std::size_t frames, double hz, double amplitude,
                                       std::size_t first = 0) {
  std::vector<std::int16_t> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first + i) / OUTPUT_SOURCE_RATE;
    const auto v = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * t)));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  return samples;
}

std::size_t queued(AudioOutput& output) {
  const std::scoped_lock lock(output.shared().mutex);
  return output.shared().queue.frames.size();
}

TEST(AudioOutput, ConvertsWithTheVolumeAndAVolumeOfZeroStillFills) {
  AudioOutput loud(OUTPUT_SOURCE_RATE, DeviceFormat{});
  AudioOutput muted(OUTPUT_SOURCE_RATE, DeviceFormat{});
  muted.set_gain(0.0F);
  // Left -32768 and 16384, right 8192: full scale is 1.0.
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 700; ++i) {
    samples.push_back(i % 2 == 0 ? -32768 : 16384);
    samples.push_back(8192);
  }
  samples.push_back(123);  // half a frame: dropped
  loud.set_gain(0.5F);
  loud.push_frame(samples);
  muted.push_frame(samples);
  ASSERT_EQ(queued(loud), 256U);
  EXPECT_EQ(queued(muted), 256U);
  // The first grain fades in: frame 128 is the window's 0.5 of its input.
  const StereoF32 f = loud.shared().queue.frames[128];
  EXPECT_EQ(f.left, -0.5F * hann_window()[128]);
  EXPECT_EQ(f.right, 0.125F * hann_window()[128]);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(muted.shared().queue.frames[i], StereoF32{});
}

TEST(AudioOutput, ClearRestartsAndRebufferKeepsTheFrames) {
  AudioOutput output(OUTPUT_SOURCE_RATE, DeviceFormat{});
  for (std::size_t push = 0; push < 12; ++push) {
    output.push_frame(tone_samples(547, 1000.0, 8000.0, push * 547));
  }
  ASSERT_GT(output.stretcher().ratio(), 1.0);
  const std::size_t before = queued(output);
  ASSERT_GT(before, 4096U);

  output.rebuffer();
  EXPECT_EQ(queued(output), before);
  EXPECT_TRUE(output.shared().queue.refilling);
  EXPECT_EQ(output.shared().queue.refill_threshold, 4096U);

  // Played dry: the fade counts one underrun.
  std::vector<float> device(2 * 8000);
  for (int i = 0; i < 3; ++i) fill_output_f32(output.shared(), device, 2);
  EXPECT_EQ(output.take_underruns(), 1U);
  EXPECT_EQ(output.take_underruns(), 0U);

  const StereoF32 last = output.shared().queue.last;
  output.clear();
  EXPECT_EQ(queued(output), 0U);
  EXPECT_EQ(output.shared().queue.refill_threshold, 4096U);
  EXPECT_EQ(output.shared().queue.last, last);
  EXPECT_FALSE(output.stretcher().started());
  EXPECT_EQ(output.stretcher().ratio(), 1.0);
  EXPECT_EQ(output.stretcher().buffered(), 0U);
}

TEST(SampleFormat, TakesTheFourFormatsItFillsAndNamesTheOthers) {
  struct Case {
    std::uint16_t sdl;
    const char* name;
  };
  EXPECT_EQ(sample_format_of(AUDIO_F32SYS), SampleFormat::F32);
  EXPECT_EQ(sample_format_of(AUDIO_S32SYS), SampleFormat::I32);
  EXPECT_EQ(sample_format_of(AUDIO_S16SYS), SampleFormat::I16);
  EXPECT_EQ(sample_format_of(AUDIO_U16SYS), SampleFormat::U16);
  const Case refused[] = {{AUDIO_U8, "u8"},        {AUDIO_S8, "i8"},
                          {AUDIO_S16MSB, "i16be"}, {AUDIO_U16MSB, "u16be"},
                          {AUDIO_S32MSB, "i32be"}, {AUDIO_F32MSB, "f32be"}};
  for (const Case& c : refused) {
    const auto format = sample_format_of(c.sdl);
    ASSERT_FALSE(format) << c.name;
    EXPECT_EQ(format.error(),
              std::string("the output takes ") + c.name + " samples, which Velmor does not make");
  }
}

TEST(AudioOutput, StreamErrorsAreWarnings) {
  ::testing::internal::CaptureStderr();
  report_stream_error("the output device was removed");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velmor::audio"), std::string::npos) << err;
  EXPECT_NE(err.find("sound output, the output device was removed"), std::string::npos) << err;
}

TEST(AudioOutputDevice, AnUnknownDriverGivesTheLibrarysText) {
  const velmor::testing::ScopedEnv driver("SDL_AUDIODRIVER", "bogus");
  const auto output = AudioOutput::open(OUTPUT_SOURCE_RATE);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "Audio target 'bogus' not available");
}

TEST(AudioOutputDevice, TheDummyDriverOpensAndCloses) {
  const velmor::testing::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  for (int round = 0; round < 2; ++round) {
    auto output = AudioOutput::open(OUTPUT_SOURCE_RATE);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ((*output)->device().rate, 48000);
    EXPECT_EQ((*output)->device().channels, 2U);
    EXPECT_EQ((*output)->shared().queue.step, OUTPUT_SOURCE_RATE / 48000.0);
    (*output)->push_frame(tone_samples(547, 440.0, 1000.0));
  }
}

TEST(AudioOutputDevice, TheDiskDriverWritesTheToneAtTheVolume) {
  const DiskAudioFile disk("velmor-audio");

  DeviceFormat device;
  {
    auto opened = AudioOutput::open(OUTPUT_SOURCE_RATE);
    ASSERT_TRUE(opened) << opened.error();
    AudioOutput& output = **opened;
    device = output.device();
    output.set_gain(0.5F);
    // One emulated second: 547 frames at 60 frames a second, as the shell pushes them.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t frame = 0; frame < 60; ++frame) {
      output.push_frame(tone_samples(547, 1000.0, 16384.0, frame * 547));
      std::this_thread::sleep_until(start + std::chrono::microseconds(16667) * (frame + 1));
    }
  }

  const std::vector<float> samples = read_samples(disk.file, device.format);
  const std::size_t channels = device.channels;
  const auto rate = static_cast<std::size_t>(device.rate);
  ASSERT_GT(samples.size(), channels * rate / 2);
  ASSERT_EQ(samples[0], 0.0F);
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0.0F) ++first;
  first /= channels;
  ASSERT_GT(first, 0U);

  // A steady stretch of up to 0.3 s from 0.2 s after the sound starts. A push that a loaded
  // machine makes late leaves the device a gap (the last frame held as it fades), so the
  // stretch is the longest run without one, at least 0.15 s. The tone changes sign every
  // 24 frames: 40 frames without a change on the left channel are a gap.
  constexpr std::size_t GAP = 40;
  const std::size_t frames = samples.size() / channels;
  const auto negative = [&](std::size_t frame) { return samples[frame * channels] < 0.0F; };
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t start = first + rate / 5;
  std::size_t last_change = start;
  for (std::size_t i = start + 1; i <= frames; ++i) {
    const bool changed = i < frames && negative(i) != negative(i - 1);
    if (changed) last_change = i;
    if (i == frames || i - last_change >= GAP) {
      // The run ends at its last sign change; a frame of margin on both sides of a gap.
      const std::size_t end = last_change > GAP ? last_change - GAP : 0;
      const std::size_t begin = start + GAP;
      if (end > begin && end - begin > to - from) {
        from = begin;
        to = end;
      }
      while (i < frames && negative(i) == negative(i - 1)) ++i;
      start = i;
      last_change = i;
    }
  }
  to = std::min(to, from + rate * 3 / 10);
  ASSERT_GE(to - from, rate * 15 / 100) << "no steady stretch of sound";
  for (std::size_t c = 0; c < 2; ++c) {
    std::size_t crossings = 0;
    double energy = 0.0;
    for (std::size_t i = from; i < to; ++i) {
      const float x = samples[i * channels + c];
      const float before = samples[(i - 1) * channels + c];
      crossings += (before < 0.0F) != (x < 0.0F);
      energy += static_cast<double>(x) * x;
    }
    const double seconds = static_cast<double>(to - from) / static_cast<double>(rate);
    EXPECT_NEAR(static_cast<double>(crossings) / 2.0 / seconds, 1000.0, 10.0) << c;
    // 16384 of 32768 at volume 0.5: a peak of 0.25.
    const double rms = std::sqrt(energy / static_cast<double>(to - from));
    EXPECT_NEAR(20.0 * std::log10(rms / (0.25 / std::numbers::sqrt2)), 0.0, 0.5) << c;
  }
}

}  // namespace
}  // namespace velmor::audio
