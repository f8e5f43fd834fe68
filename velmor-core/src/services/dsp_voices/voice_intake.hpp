// Taking in the changes a title flagged in a voice's configuration record.
#pragma once

#include <cstdint>

#include "velmor-core/src/services/dsp_voices/voice.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services::dsp_voices {

// Reads the dirty word at `config`; when it is not 0 applies the flagged changes in their fixed
// order (reading the ADPCM coefficients at `coefficients`) and clears the word.
void take_voice_config(memory::GuestMemory& memory, Voice& voice, std::uint32_t config,
                       std::uint32_t coefficients);

}  // namespace velmor::core::services::dsp_voices
