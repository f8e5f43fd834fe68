// AAC decoding on the DSP's binary pipe: ADTS data in main memory to i16 samples.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-core/src/services/dsp_aac/aac_request.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services::dsp_aac {

// ADTS data read at most this far.
inline constexpr std::uint32_t AAC_DATA_LIMIT = 0x100000;
// What the reply claims when nothing decoded; written as silence.
inline constexpr std::uint32_t AAC_FALLBACK_SAMPLES = 1024;

// The answer to one pipe-3 message (only its first 32 bytes matter). A decode command walks the
// ADTS frames of the block, writes channels 0 and 1 as consecutive i16 to their destinations
// frame by frame, and answers the rate code, the channel count and channel 0's sample count.
[[nodiscard]] AacReply decode_aac_request(System& system, std::span<const std::uint8_t> message);

}  // namespace velmor::core::services::dsp_aac
