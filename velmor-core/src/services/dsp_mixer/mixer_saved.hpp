// The saved form of the DSP mixer in a save state, in the compact encoding: the bus volumes,
// the aux-bus flags, the output mode and the three buses' sample buffers.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/dsp_mixer/mixer_state.hpp"

namespace velmor::core::services::dsp_mixer {

// The mixer; never fails.
base::Status<base::WireError> write_dsp_mixer(base::WireWriter& w, const MixerState& mixer);
// A whole mixer, or the first error: an output mode above 1 or a sample count other than the
// buses' (checked after the samples it announces) is 14.
[[nodiscard]] base::Result<MixerState, base::WireError> read_dsp_mixer(base::WireReader& r);

}  // namespace velmor::core::services::dsp_mixer
