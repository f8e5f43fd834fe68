// The headless run over the emulation core: a title booted by the loader into a System, run
// frame by frame on the emulation thread.
#pragma once

#include "velmor/src/app/seams/headless.hpp"

namespace velmor::app {

// The test pattern as the stand-in gives it; titles through System::boot and run_frame.
[[nodiscard]] seams::HeadlessCore system_headless_core();

}  // namespace velmor::app
