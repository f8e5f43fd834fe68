// The audio output's push and fill sides against real time: one second of audio per iteration,
// so real_time_ratio is the share of a second the work takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

#include "velmor/src/app/seams/devices.hpp"
#include "velmor/src/audio/audio_output.hpp"
#include "velmor/src/audio/fill_output.hpp"

namespace velmor::audio {
namespace {

constexpr std::size_t FRAMES_PER_PUSH = 547;
// 60 pushes: one emulated second of the DSP's frames.
constexpr std::size_t PUSHES = 60;

std::vector<std::int16_t> music(std::size_t frames) {
  std::vector<std::int16_t> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / app::seams::AUDIO_SAMPLE_RATE;
    const double v = 9000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                     5000.0 * std::sin(2.0 * std::numbers::pi * 1234.5 * t + 0.3 * std::sin(t));
    samples[2 * i] = static_cast<std::int16_t>(v);
    samples[2 * i + 1] = static_cast<std::int16_t>(-v * 0.5);
  }
  return samples;
}

void report_ratio(benchmark::State& state, double seconds_of_audio) {
  state.counters["real_time_ratio"] =
      benchmark::Counter(1.0 / seconds_of_audio, benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// `keep`: frames left in the queue after each push, the backlog that sets the ratio (0: 2.0,
// every grain searched; 4096: 1.0, no search).
void push_one_second(benchmark::State& state, std::size_t keep) {
  AudioOutput output(app::seams::AUDIO_SAMPLE_RATE, DeviceFormat{});
  const auto samples = music(FRAMES_PER_PUSH * PUSHES);
  const auto trim = [&] {
    const std::scoped_lock lock(output.shared().mutex);
    auto& frames = output.shared().queue.frames;
    if (frames.size() < keep) {
      frames.push_back(std::vector<StereoF32>(keep - frames.size()));
    } else {
      frames.pop_front(frames.size() - keep);
    }
  };
  // Settles the ratio first.
  for (std::size_t p = 0; p < 60; ++p) {
    output.push_frame(std::span(samples).subspan(p * FRAMES_PER_PUSH * 2, FRAMES_PER_PUSH * 2));
    trim();
  }
  for (auto _ : state) {
    for (std::size_t p = 0; p < PUSHES; ++p) {
      output.push_frame(std::span(samples).subspan(p * FRAMES_PER_PUSH * 2, FRAMES_PER_PUSH * 2));
      trim();
    }
  }
  state.counters["ratio"] = output.stretcher().ratio();
  report_ratio(state,
               static_cast<double>(FRAMES_PER_PUSH * PUSHES) / app::seams::AUDIO_SAMPLE_RATE);
}

void push_frame_stretching(benchmark::State& state) {
  push_one_second(state, 0);
}
void push_frame_passing_through(benchmark::State& state) {
  push_one_second(state, 4096);
}

// One second of a 48 kHz stereo device, in buffers of 1024 frames.
void fill_output_f32_one_second(benchmark::State& state) {
  SharedQueue shared(app::seams::AUDIO_SAMPLE_RATE / 48000.0);
  std::vector<StereoF32> source(40000);
  for (std::size_t i = 0; i < source.size(); ++i) {
    source[i] = {static_cast<float>(i % 100) / 100.0F, 0.25F};
  }
  std::vector<float> buffer(1024 * 2);
  for (auto _ : state) {
    state.PauseTiming();
    shared.queue.frames.clear();
    shared.queue.frames.push_back(source);
    shared.queue.refilling = false;
    state.ResumeTiming();
    for (int b = 0; b < 48000 / 1024 + 1; ++b) fill_output_f32(shared, buffer, 2);
    benchmark::DoNotOptimize(buffer.data());
  }
  report_ratio(state, 48128.0 / 48000.0);
}

BENCHMARK(push_frame_stretching)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(push_frame_passing_through)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fill_output_f32_one_second)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmor::audio
