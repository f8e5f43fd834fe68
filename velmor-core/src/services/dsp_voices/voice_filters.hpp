// A voice's two optional filters over the frames it produced, in fixed point.
#pragma once

#include <cstddef>

#include "velmor-core/src/services/dsp_voices/voice.hpp"

namespace velmor::core::services::dsp_voices {

// Filters frames 0 to n - 1 in place, left then right, each channel with its own state: the
// simple filter (Q15) first, then the biquad (Q14).
void filter_voice_frames(Voice& voice, std::size_t n);

}  // namespace velmor::core::services::dsp_voices
