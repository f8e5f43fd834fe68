// The mixer's step of a DSP frame: the voices' buses into 160 output frames.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-core/src/services/dsp/audio_samples.hpp"
#include "velmor-core/src/services/dsp/dsp_memory.hpp"
#include "velmor-core/src/services/dsp_voices/voice_buses.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

using FrameSamples = std::array<StereoFrame, DSP_FRAME_SAMPLES>;

// The mixer over the buses, with the records of `region` (the newer one). Until the mixer
// arrives its output is silent.
void mix_frame(System& system, const VoiceBuses& buses, const DspAddresses& addresses,
               std::uint32_t region, FrameSamples& out);

}  // namespace velmor::core::services
