// The saved form of the dsp::DSP service in a save state, in the compact encoding: its flags,
// events and semaphore, the pipes, the voices and the mixer. The AAC decoder and the sample
// queue are not saved.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/dsp/dsp.hpp"

namespace velmor::core::services {

// The service's nine fields; never fails.
base::Status<base::WireError> write_saved_dsp(base::WireWriter& w, const Dsp& dsp);
// A whole service state, or the first error: its AAC decoder absent (as after the title's AAC
// shutdown) and its sample queue empty. A voice count other than the title's 24 is refused (14).
[[nodiscard]] base::Result<Dsp, base::WireError> read_saved_dsp(base::WireReader& r);

}  // namespace velmor::core::services
