// One DSP frame's steps: the voices into their buses, then the mixer into 160 output frames.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-core/src/services/dsp/audio_samples.hpp"
#include "velmor-core/src/services/dsp/dsp_memory.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// 3 buses x 4 channels x 160 samples: bus b, channel c, frame f at b x 640 + c x 160 + f.
using VoiceBuses = std::array<std::int32_t, 3 * 4 * DSP_FRAME_SAMPLES>;
using FrameSamples = std::array<StereoFrame, DSP_FRAME_SAMPLES>;

// The 24 voices over their records in the newer region, their statuses into the other one.
// Until the voices arrive the buses stay silent.
void run_voices(System& system, const DspAddresses& addresses, VoiceBuses& buses);

// The mixer over the buses, with the records of `region` (the newer one). Until the mixer
// arrives its output is silent.
void mix_frame(System& system, const VoiceBuses& buses, const DspAddresses& addresses,
               std::uint32_t region, FrameSamples& out);

}  // namespace velmor::core::services
