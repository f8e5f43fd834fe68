// A recompile job's work: the game's code with its update and the active mods applied, the
// port's override sources, and the build that installs the library.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "castforge/src/build/build_driver.hpp"
#include "velmor/src/recompile/recompile_job.hpp"

namespace velmor::recompile {

// The installed library's path, or the build's error text. The build stops at `cancel`.
[[nodiscard]] base::Result<std::filesystem::path, std::string> run_recompile_job(
    const RecompileInputs& inputs, const castforge::compile::CCompiler& compiler,
    std::shared_ptr<std::atomic<bool>> cancel, const castforge::build::BuildProgressFn& progress);

}  // namespace velmor::recompile
