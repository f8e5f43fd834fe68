// The mixer's step of a DSP frame: the voices' buses into 160 stereo frames.
#pragma once

#include <cstdint>

#include "velmor-core/src/services/dsp/audio_samples.hpp"
#include "velmor-core/src/services/dsp/dsp_memory.hpp"
#include "velmor-core/src/services/dsp_mixer/mixer_state.hpp"
#include "velmor-core/src/services/dsp_voices/voice_buses.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services::dsp_mixer {

// Takes the settings the title flagged in the newer region's `MixerConfig`, exchanges the aux
// buses that go through the title (theirs in from the newer region, the voices' out to the other
// one), mixes the three buses into `out` and leaves a copy in the other region's `FinalSamples`.
void mix_frame(FrameSamples& out, MixerState& mixer, memory::GuestMemory& memory,
               const DspAddresses& addresses, std::uint32_t region, const VoiceBuses& voices);

// The final mix of `buses` at `volumes`, four samples at a time; a gain of exactly 0.0 skips its
// bus.
void mix_buses(FrameSamples& out, const std::array<BusBuffer, 3>& buses,
               const std::array<float, 3>& volumes, OutputMode mode);

}  // namespace velmor::core::services::dsp_mixer
