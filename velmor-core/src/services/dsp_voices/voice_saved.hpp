// The saved form of the DSP voices in a save state, in the compact encoding: each voice's
// settings, filters, gains, ADPCM state, buffer queue, decoded samples and last frame's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/dsp_voices/voice.hpp"

namespace velmor::core::services::dsp_voices {

// Room reserved before the elements of a list arrive (never more than the input can hold).
inline constexpr std::size_t VOICE_RESERVATION = 1000;
inline constexpr std::size_t BUFFER_RESERVATION = 37449;
inline constexpr std::size_t DECODED_RESERVATION = 524288;

// One voice; never fails.
base::Status<base::WireError> write_dsp_voice(base::WireWriter& w, const Voice& voice);
// One queued or current buffer; never fails.
base::Status<base::WireError> write_voice_buffer(base::WireWriter& w, const VoiceBuffer& buffer);

// `count` voices (the caller reads the count), or the first error. Besides the encoding, a voice
// is refused (14) with more buffers queued than the intake keeps, or with positions past its
// buffer's length, which playback would read beyond. A long ADPCM buffer being played gets back
// the piece-by-piece decoding it had, from the saved decoded samples and history.
[[nodiscard]] base::Result<std::vector<Voice>, base::WireError> read_dsp_voices(
    base::WireReader& r, std::uint64_t count);

}  // namespace velmor::core::services::dsp_voices
