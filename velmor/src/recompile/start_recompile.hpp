// The recompile action of a game-library entry: at most one running job per title, a compiler
// chosen before the job starts, and a notice when there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/recompile/recompile_job.hpp"

namespace velmor::app {
struct App;
}

namespace velmor::recompile {

// What the action reads of the library entry.
using RecompileEntry = app::seams::RecompileRequest;

// Removes the title's finished jobs (done or failed); the rest keep their order.
void prune_recompile_jobs(std::vector<std::unique_ptr<app::seams::RecompileJob>>& jobs,
                          std::uint64_t title_id);

// Appends a job of the entry to the application's list, or sets its notice. A title with a job
// still running gets nothing more. The compiler: the host's first, then the installed Zig, then
// a Zig download, which without the user's consent only sets the pending download question.
void start_recompile(app::App& app, const RecompileEntry& entry,
                     const WriteOverrideSources& write_overrides, bool download_consent = false);

}  // namespace velmor::recompile
