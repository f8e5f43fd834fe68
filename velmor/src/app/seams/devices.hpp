// Host devices the shell holds: the gyro and the audio output, with the stand-ins of a build
// that has none of them yet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::app::seams {

// The gyro reader on its own thread.
class GyroReader {
 public:
  virtual ~GyroReader() = default;
  virtual void request_calibration() = 0;
  // The rotation collected since the last call, which is then zero.
  virtual std::array<float, 3> take_motion() = 0;
};

// The host audio stream.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // 0.0 mutes; 1.0 plays the samples as they are.
  virtual void set_gain(float gain) = 0;
  // One frame of interleaved 16-bit stereo samples.
  virtual void push_frame(std::span<const std::int16_t> samples) = 0;
  // Drops the samples not played yet.
  virtual void clear() = 0;
};

// The sample rate the shell opens the output with: the console's DSP rate.
inline constexpr double AUDIO_SAMPLE_RATE = 32728.498046875;

using AudioOpen = base::Result<std::unique_ptr<AudioOutput>, std::string>;

}  // namespace velmor::app::seams
