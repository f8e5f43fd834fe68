// The DSP's frames against real time: 24 voices of PCM16 stereo at rate 1.27 with Linear
// interpolation, both filters on and all twelve gains of each voice ramping in every frame,
// through the voice pass and the mixer for 205 frames (one second of audio); and 24 ADPCM voices
// through the voice pass alone. `realtime_ratio` is one second over the time they took.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/dsp/dsp.hpp"
#include "velmor-core/src/services/dsp_voices/voice_playback.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core {
namespace {

constexpr int SECOND_OF_FRAMES = 205;  // 32,728.5 frames a second, 160 a DSP frame
constexpr std::uint32_t SAMPLES = memory::FCRAM_BASE + 0x100000;
constexpr std::uint32_t BUFFER_FRAMES = 0x10000;  // stereo PCM16: 256 KiB each

void dsp_voices_second(benchmark::State& state) {
  log::set_filter("error");
  auto system = System::create(SystemConfig{});
  memory::GuestMemory& mem = *system->memory;
  mem.map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, 3,
          memory::MemoryKind::Static);
  std::mt19937 rng(24);
  std::vector<std::uint8_t> noise(std::size_t{BUFFER_FRAMES} * 4);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  (void)mem.physical().write(SAMPLES, noise);

  services::Dsp& dsp = system->service_states.dsp;
  dsp.audio_on = true;
  dsp.mixer.volumes = {1.0f, 0.5f, 0.5f};
  for (std::size_t i = 0; i < dsp.voices.size(); ++i) {
    services::dsp_voices::Voice& v = dsp.voices[i];
    v.on = true;
    v.rate = 1.27;
    v.interpolation = services::dsp_voices::InterpolationMode::Linear;
    v.simple_filter = services::dsp_voices::SimpleFilter{{0, 0}, 30000, 2000};
    v.biquad_filter = services::dsp_voices::BiquadFilter{};
    v.biquad_filter->b0 = 12000;
    v.biquad_filter->b1 = 3000;
    v.biquad_filter->b2 = 1000;
    v.biquad_filter->a1 = 4000;
    v.biquad_filter->a2 = -2000;
    services::dsp_voices::VoiceBuffer buffer;
    buffer.address = SAMPLES + static_cast<std::uint32_t>(i) * 0x100;
    buffer.length = BUFFER_FRAMES - 0x100;
    buffer.id = 1;
    buffer.stereo = true;
    buffer.looping = true;
    buffer.queued = true;
    v.queue.push_back(buffer);
  }
  services::Dsp::tick(*system);  // the voices take their buffers: a silent frame

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < SECOND_OF_FRAMES; ++frame) {
      const float gain = frame % 2 == 0 ? 0.25f : 0.125f;
      for (services::dsp_voices::Voice& v : dsp.voices) {
        for (std::size_t b = 0; b < 3; ++b) {
          v.gain_ramps[b] = v.gains[b];
          for (std::size_t c = 0; c < 4; ++c) v.gains[b][c] = gain + 0.01f * static_cast<float>(c);
        }
      }
      services::Dsp::tick(*system);
      dsp.samples.clear();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.counters["realtime_ratio"] = 1.0 / took.count();
    if (!dsp.voices[0].on) state.SkipWithError("a voice ran out of samples");
  }
}
BENCHMARK(dsp_voices_second)->Iterations(1)->Unit(benchmark::kMillisecond);

// ADPCM voices through the voice pass alone for a second of frames: 24 mono voices at rate
// 1.27 with Linear interpolation, each looping over a buffer of range(0) frames of noise, which
// is decoded whole when it starts (up to a piece of 4,096 frames) or piece by piece as it plays.
void dsp_adpcm_voices_second(benchmark::State& state) {
  log::set_filter("error");
  auto system = System::create(SystemConfig{});
  memory::GuestMemory& mem = *system->memory;
  const auto frames = static_cast<std::uint32_t>(state.range(0));
  std::mt19937 rng(24);
  std::vector<std::uint8_t> noise(std::size_t{frames} * 8 + 0x100 * 24);
  for (std::size_t i = 0; i < noise.size(); ++i) {
    // Headers of shift 0-11 and predictor 0-7; the coefficients below keep the samples small.
    noise[i] = static_cast<std::uint8_t>(i % 8 == 0 ? rng() % 12 | (rng() % 8) << 4 : rng());
  }
  (void)mem.physical().write(SAMPLES, noise);
  std::vector<services::dsp_voices::Voice>& voices = system->service_states.dsp.voices;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    services::dsp_voices::Voice& v = voices[i];
    v.on = true;
    v.rate = 1.27;
    v.interpolation = services::dsp_voices::InterpolationMode::Linear;
    for (std::size_t k = 0; k < v.adpcm_coefficients.size(); k += 2) {
      v.adpcm_coefficients[k] = 1024;
      v.adpcm_coefficients[k + 1] = -256;
    }
    services::dsp_voices::VoiceBuffer buffer;
    buffer.address = SAMPLES + static_cast<std::uint32_t>(i) * 0x100;
    buffer.length = frames * 14;
    buffer.id = 1;
    buffer.looping = true;
    buffer.queued = true;
    buffer.format = services::dsp_voices::SampleFormat::Adpcm;
    v.queue.push_back(buffer);
  }
  for (services::dsp_voices::Voice& v : voices)
    (void)services::dsp_voices::play_voice_frame(v, mem);

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < SECOND_OF_FRAMES; ++frame) {
      for (services::dsp_voices::Voice& v : voices) {
        benchmark::DoNotOptimize(services::dsp_voices::play_voice_frame(v, mem));
      }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.counters["realtime_ratio"] = 1.0 / took.count();
    if (!voices[0].on) state.SkipWithError("a voice ran out of samples");
  }
}
// 2,048 frames decode whole (and loop from the cache); 65,536 in pieces.
BENCHMARK(dsp_adpcm_voices_second)
    ->Arg(2048)
    ->Arg(65536)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor::core
