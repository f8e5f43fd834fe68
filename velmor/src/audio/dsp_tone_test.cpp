// A guest's tone through the whole audio path: the title's voice and mixer records, the DSP
// frames of run_frame, and the audio output over SDL's disk driver at the shell's pace.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include <utility>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/services/dsp/dsp.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/guest_program_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"
#include "velmor/src/app/seams/devices.hpp"
#include "velmor/src/audio/audio_output.hpp"
#include "velmor/testing/audio/disk_audio_test_support.hpp"

namespace velmor::audio {
namespace {

namespace guest = velmor::testing::guest;

// Runs a guest's tone program for a fixed number of frames, passes the samples of each run to an
// audio output that writes to a disk file, then measures pitch and level in what was written. The
// frames are paced in real time because the device drains its queue on its own clock. The output
// must be destroyed before the file is read back, so that its callback has stopped.
constexpr int TONE_FRAMES = 150;
constexpr auto FRAME_TIME = std::chrono::microseconds(16667);
// 32 samples a period at the DSP's output rate.
constexpr double TONE_HZ = app::seams::AUDIO_SAMPLE_RATE / 32.0;

TEST(DspTone, AGuestsToneIsWhatTheAudioOutputPlays) {
  const DiskAudioFile disk("velmor-tone");

  auto system = core::System::create(core::SystemConfig{});
  memory::GuestMemory& mem = *system->memory;
  mem.map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, 3,
          memory::MemoryKind::Static);
  ASSERT_TRUE(core::load_guest_program(*system, guest::tone_program_image()).has_value());

  // Kept outside the block below because the file can only be decoded with this format after the
  // output is gone.
  DeviceFormat device;
  std::size_t pushed = 0;
  {
    auto opened = AudioOutput::open(app::seams::AUDIO_SAMPLE_RATE);
    ASSERT_TRUE(opened) << opened.error();
    AudioOutput& output = **opened;
    device = output.device();
    ASSERT_EQ(device.format, SampleFormat::F32);
    std::vector<std::int16_t> samples;
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < TONE_FRAMES; ++frame) {
      ASSERT_EQ(system->run_frame(), core::RUN_CONTINUE);
      // The exchange leaves an empty queue behind, so each DSP frame is pushed once.
      const core::services::AudioSampleQueue queue =
          std::exchange(system->service_states.dsp.samples, {});
      samples.clear();
      for (const core::services::StereoFrame f : queue) {
        samples.push_back(f.left);
        samples.push_back(f.right);
      }
      // Counts stereo frames; the vector holds two samples for each.
      pushed += queue.size();
      output.push_frame(samples);
      // The deadline counts from the start of the loop, so a late frame shortens the next sleep
      // and delays do not add up. The last one falls 150 * 16667 us, about 2.5 s, after the start.
      std::this_thread::sleep_until(start + FRAME_TIME * (frame + 1));
    }
  }
  const std::string debug(system->debug_output.begin(), system->debug_output.end());
  // The heading has to be there as well, since a program that printed nothing would also contain
  // no FAIL.
  EXPECT_NE(debug.find("tone checks: "), std::string::npos) << debug;
  EXPECT_EQ(debug.find("FAIL"), std::string::npos) << debug;
  // 150 frames of 2.5 s each hold about 81,821 DSP output frames.
  EXPECT_GT(pushed, 80000U);

  const std::vector<float> samples = read_samples(disk.file, device.format);
  const std::size_t channels = device.channels;
  const auto rate = static_cast<std::size_t>(device.rate);
  const std::size_t frames = samples.size() / channels;
  // With more than two seconds of sound the middle second begins over half a second in, clear of
  // the opening silence, and the read of frame i - 1 below stays in range.
  ASSERT_GT(frames, 2 * rate);
  // The file's middle second.
  const std::size_t from = frames / 2 - rate / 2;
  const std::size_t to = from + rate;
  for (std::size_t c = 0; c < 2; ++c) {
    std::size_t crossings = 0;
    double energy = 0.0;
    for (std::size_t i = from; i < to; ++i) {
      const float x = samples[i * channels + c];
      const float before = samples[(i - 1) * channels + c];
      // Zero counts as positive, so a run such as -0.1, 0, 0.1 is one crossing and not two.
      crossings += (before < 0.0F) != (x < 0.0F);
      energy += static_cast<double>(x) * x;
    }
    // A sine crosses zero twice a period and the window is one second, so half the count is the
    // frequency.
    EXPECT_NEAR(static_cast<double>(crossings) / 2.0, TONE_HZ, TONE_HZ * 0.005) << c;
    // 16384 of 32768: a peak of 0.5.
    const double rms = std::sqrt(energy / static_cast<double>(to - from));
    // A sine's RMS is its peak over the square root of 2, here about 0.354; 0.5 dB either way
    // allows roughly 0.334 to 0.375.
    EXPECT_NEAR(20.0 * std::log10(rms / (0.5 / std::numbers::sqrt2)), 0.0, 0.5) << c;
  }
}

}  // namespace
}  // namespace velmor::audio
