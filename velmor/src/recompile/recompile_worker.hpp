// The body of a recompile job's thread and the callback that turns build events into its
// status.
#pragma once

#include <atomic>
#include <memory>

#include "castforge/src/build/build_driver.hpp"
#include "velmor/src/recompile/recompile_job.hpp"

namespace velmor::recompile {

// Runs the job and sets its final status: Done, or Failed with the error text ("cancelled"
// once the flag is set). What the work throws ends the job Failed with its text.
void recompile_worker(const RecompileInputs& inputs, const CompilerChoice& choice,
                      const std::shared_ptr<RecompileJobState>& state,
                      const std::shared_ptr<std::atomic<bool>>& cancel);

// Sets Downloading with the fraction.
void on_download_progress(RecompileJobState& state, float fraction);

// Callable from any thread: the compile workers report through it.
void on_build_progress(RecompileJobState& state, const castforge::build::BuildProgress& event);

}  // namespace velmor::recompile
