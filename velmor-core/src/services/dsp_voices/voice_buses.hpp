// What the voices mix into for the mixer: 3 buses x 4 channels x 160 samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "velmor-core/src/services/dsp/audio_samples.hpp"

namespace velmor::core::services {

// Bus b, channel c, frame f at b x 640 + c x 160 + f.
using VoiceBuses = std::array<std::int32_t, 3 * 4 * DSP_FRAME_SAMPLES>;

[[nodiscard]] constexpr std::size_t bus_index(std::size_t bus, std::size_t channel,
                                              std::size_t frame) {
  return bus * 4 * DSP_FRAME_SAMPLES + channel * DSP_FRAME_SAMPLES + frame;
}

}  // namespace velmor::core::services
