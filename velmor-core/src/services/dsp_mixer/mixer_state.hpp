// The mixer's settings, which the title changes through its dirty bits, and its bus buffers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "velmor-core/src/services/dsp/audio_samples.hpp"

namespace velmor::core::services::dsp_mixer {

enum class OutputMode : std::uint8_t { Mono = 0, Stereo = 1 };

// "Mono" or "Stereo".
[[nodiscard]] std::string_view fmt_output_mode(OutputMode mode);

// Four channels of 160 samples, channel-major: sample n of channel c at c x 160 + n.
using BusBuffer = std::array<std::int32_t, 4 * DSP_FRAME_SAMPLES>;

struct MixerState {
  std::array<BusBuffer, 3> buses{};  // what this frame mixes; rebuilt every frame
  // Bus 0 (the master volume), bus 1 and bus 2. The master starts at 0.0: silence until set.
  std::array<float, 3> volumes{};
  std::array<bool, 2> aux_enabled{};  // buses 1 and 2 go through the title
  OutputMode output_mode = OutputMode::Stereo;
};

}  // namespace velmor::core::services::dsp_mixer
