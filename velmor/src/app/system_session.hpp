// The headless run over the emulation core: a title booted by the loader into a System, run
// frame by frame on the emulation thread.
#pragma once

#include "velmor/src/app/seams/headless.hpp"

namespace velmor::app {

// The test pattern on an empty System showing its two screens; titles through System::boot.
// Both run through System::run_frame.
[[nodiscard]] seams::HeadlessCore system_headless_core();

}  // namespace velmor::app
