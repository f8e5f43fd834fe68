// The mixer's settings as the title changes them in `MixerConfig`.
#pragma once

#include <cstdint>
#include <string>

#include "velmor-core/src/services/dsp_mixer/mixer_state.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services::dsp_mixer {

// Reads the dirty word (all 32 bits) at `config`; when it is not 0 takes the flagged fields,
// logs the settings when they changed, and clears the word. True when they changed.
bool take_mixer_config(MixerState& mixer, memory::GuestMemory& memory, std::uint32_t config);

// "dsp: mixer volumes [1.0, 0.0, 0.0], aux buses [false, false], Stereo output"
[[nodiscard]] std::string describe_mixer(const MixerState& mixer);

}  // namespace velmor::core::services::dsp_mixer
