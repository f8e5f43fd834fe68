// How many logical processors this process may run on.
#pragma once

namespace velmor::base {

// The processors in the calling thread's affinity mask, which `taskset` or a container's CPU set
// narrows; every online processor where the mask cannot be read; 0 when neither is known.
// Thread pools size themselves by this, not by the machine's whole count.
[[nodiscard]] unsigned usable_processors();

}  // namespace velmor::base
