// A voice's frame buffer into the three buses, one gain per bus and channel.
#pragma once

#include <array>
#include <optional>

#include "velmor-core/src/services/dsp_voices/voice.hpp"
#include "velmor-core/src/services/dsp_voices/voice_buses.hpp"

namespace velmor::core::services::dsp_voices {

using GainRamps = std::array<std::optional<BusGains>, 3>;

// Adds the voice's frames to `buses`: channels 0 and 2 take the left samples, 1 and 3 the right.
// A bus in `ramps` moves each gain that changed from its previous value to the new one over the
// frame. Sums wrap at 32 bits.
void mix_voice(VoiceBuses& buses, const Voice& voice, const GainRamps& ramps);

// Truncation toward zero, saturating at the i32 limits; NaN gives 0.
[[nodiscard]] std::int32_t saturate_i32(float value);

}  // namespace velmor::core::services::dsp_voices
