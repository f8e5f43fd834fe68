// The console's 4-bit ADPCM: 8-byte frames of one header byte and 14 samples.
#pragma once

#include <cstdint>

#include "velmor-core/src/services/dsp_voices/voice.hpp"

namespace velmor::memory {
class PhysicalMemory;
}

namespace velmor::core::services::dsp_voices {

inline constexpr std::uint32_t ADPCM_FRAME_BYTES = 8;
inline constexpr std::uint32_t ADPCM_FRAME_SAMPLES = 14;

// Decodes `samples` samples at `address` into the voice's decoded samples, from and into its
// history with its coefficients; the cache skips a decode of unchanged bytes. A buffer that is
// not in memory leaves no samples (it plays as silence).
void decode_adpcm(Voice& voice, const memory::PhysicalMemory& physical, std::uint32_t address,
                  std::uint32_t samples);

}  // namespace velmor::core::services::dsp_voices
