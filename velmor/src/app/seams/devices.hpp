// The host audio output the shell holds.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"

namespace velmor::app::seams {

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
  // Keeps the samples not played yet, but plays on only once the queue has filled again.
  virtual void rebuffer() = 0;
  // How often the output ran dry since the last call; an output that cannot tell says never.
  virtual std::uint64_t take_underruns() { return 0; }
};

// The sample rate the shell opens the output with: the console's DSP rate.
inline constexpr double AUDIO_SAMPLE_RATE = 32728.498046875;

using AudioOpen = base::Result<std::unique_ptr<AudioOutput>, std::string>;

}  // namespace velmor::app::seams
