// The host audio output: the default output device through SDL's audio, the playback queue its
// callback reads, and the push side that converts and time-stretches each emulated frame's
// samples into that queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/app/seams/devices.hpp"
#include "velmor/src/audio/playback_queue.hpp"
#include "velmor/src/audio/sample_format.hpp"
#include "velmor/src/audio/time_stretcher.hpp"

namespace velmor::audio {

// What the device plays, as the library gave it.
struct DeviceFormat {
  int rate = 48000;
  std::size_t channels = 2;
  SampleFormat format = SampleFormat::F32;
};

class AudioOutput final : public app::seams::AudioOutput {
 public:
  // Opens the default output device and starts it, for samples at `source_rate` frames a second.
  // The error is "there is no sound output device", the format template of sample_format.hpp or
  // the library's own text.
  [[nodiscard]] static base::Result<std::unique_ptr<AudioOutput>, std::string> open(
      double source_rate);

  // An output that no device reads: its queue goes to whoever calls the fills on `shared()`.
  AudioOutput(double source_rate, const DeviceFormat& device);
  // Stops the device (its callback has returned when this does), then quits the library's audio.
  ~AudioOutput() override;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The volume the next pushes convert with.
  void set_gain(float gain) override { volume_ = gain; }
  // Interleaved left and right; a lone sample at the end is no frame and is dropped.
  void push_frame(std::span<const std::int16_t> samples) override;
  // Drops everything queued; plays again once 4096 frames are queued, from a restarted stretcher.
  void clear() override;
  // Keeps the queued frames, but waits until 4096 are queued.
  void rebuffer() override;
  // How often the queue ran dry since the last call.
  [[nodiscard]] std::uint64_t take_underruns() override;

  [[nodiscard]] const DeviceFormat& device() const { return device_; }
  [[nodiscard]] float volume() const { return volume_; }
  [[nodiscard]] SharedQueue& shared() { return *shared_; }
  [[nodiscard]] const TimeStretcher& stretcher() const { return stretcher_; }

 private:
  static void data_callback(void* self, std::uint8_t* stream, int length);

  DeviceFormat device_;
  std::unique_ptr<SharedQueue> shared_;
  TimeStretcher stretcher_;
  bool stretcher_in_use_ = false;
  float volume_ = 1.0F;
  std::vector<StereoF32> converted_;
  // The library's device, 0 for none; it holds a pointer to this output while open.
  std::uint32_t device_id_ = 0;
};

}  // namespace velmor::audio
