// The DSP's output as the front end takes it: stereo frames of two signed 16-bit samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::core::services {

struct StereoFrame {
  std::int16_t left = 0;
  std::int16_t right = 0;

  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

// Frames a DSP frame produces, and the most the queue keeps (the newest).
inline constexpr std::size_t DSP_FRAME_SAMPLES = 160;
inline constexpr std::size_t AUDIO_QUEUE_LIMIT = 32768;

using AudioSampleQueue = std::vector<StereoFrame>;
// The frames of one DSP frame.
using FrameSamples = std::array<StereoFrame, DSP_FRAME_SAMPLES>;

}  // namespace velmor::core::services
