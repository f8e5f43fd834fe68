// The per-frame voice pass: every voice's intake, playback, mix and status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor-core/src/services/dsp/dsp_memory.hpp"
#include "velmor-core/src/services/dsp_voices/voice.hpp"
#include "velmor-core/src/services/dsp_voices/voice_buses.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services::dsp_voices {

// One frame pass: the configurations of the newer region in, the statuses into the other one,
// the buses zeroed and then filled by the voices that are on.
void run_voices(VoiceBuses& buses, std::vector<Voice>& voices, memory::GuestMemory& memory,
                const DspAddresses& addresses);

// The status record of a voice at `status`.
void write_voice_status(memory::GuestMemory& memory, Voice& voice, std::uint32_t status);

// The queue as "[(id, length, looping), ...]".
[[nodiscard]] std::string describe_queue(const Voice& voice);

}  // namespace velmor::core::services::dsp_voices
