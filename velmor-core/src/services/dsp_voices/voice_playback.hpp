// One DSP frame of a voice that is on: its buffers resampled into its 160-frame buffer.
#pragma once

#include <cstddef>

#include "velmor-core/src/services/dsp_voices/voice.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services::dsp_voices {

// Fills the voice's frame buffer and answers how many frames it produced: 0 when the frame only
// started a buffer or switched the voice off (the filters then do not run), else up to 160.
[[nodiscard]] std::size_t play_voice_frame(Voice& voice, memory::GuestMemory& memory);

}  // namespace velmor::core::services::dsp_voices
