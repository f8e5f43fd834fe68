// Environment switches of the memory engines.
#pragma once

namespace velmor::gpu {

// VELMOR_FAST_COPY (presence, read once): big texture and DMA copies skip their syncs.
[[nodiscard]] bool fast_copy();

// VELMOR_TRACE_PIXELS, read at every call: CPU display transfers log their distinct colours.
[[nodiscard]] bool trace_pixels();

}  // namespace velmor::gpu
