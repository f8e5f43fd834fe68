// The headless run over the emulation core: the application's session, booted as the window
// boots it, run frame by frame on the emulation thread.
#pragma once

#include "velmor/src/app/seams/headless.hpp"

namespace velmor::core {
class System;
}

namespace velmor::app {

// One frame of the System: Exited when the title's process ended, Faulted on a breakpoint or a
// new fatal error, after which nothing the title does can be trusted.
[[nodiscard]] seams::RunStatus run_frame_status(core::System& system);

// The process-wide lockstep counts; none while compiled code is not verified in lockstep.
[[nodiscard]] std::optional<seams::LockstepSummary> lockstep_summary();

// The application's booted session (the test pattern, a title of the first boot), or a port
// title checked by load_game, given its compiled image (unless the interpreter or a recompiled
// library is asked for) and booted by App::boot_title; both run through System::run_frame.
[[nodiscard]] seams::HeadlessCore system_headless_core();

}  // namespace velmor::app
