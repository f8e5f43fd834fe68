// Building the library of a title for a recompile job.
#include "velmor/src/recompile/run_recompile_job.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <utility>
#include <vector>

#include "velmor/src/recompile/builtin_overrides.hpp"
#include "velmor/src/recompile/patched_inputs.hpp"
#include "velmor/src/recompile/recompile_log.hpp"

namespace velmor::recompile {
namespace {

// "the code" when the code changed, then each changed module's path.
std::string changed_parts(const GameInputs& game) {
  std::vector<std::string> parts;
  if (game.patched.code) parts.emplace_back("the code");
  parts.insert(parts.end(), game.module_paths.begin(), game.module_paths.end());
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace

// Fills the build options step by step, then makes one blocking call on the worker's thread. An
// error text goes back unchanged, to become the text of Failed.
base::Result<std::filesystem::path, std::string> run_recompile_job(
    const RecompileInputs& inputs, const castforge::compile::CCompiler& compiler,
    std::shared_ptr<std::atomic<bool>> cancel, const castforge::build::BuildProgressFn& progress) {
  // Not given the cancel flag, so a cancel during this step is acted on only after it returns.
  std::optional<GameInputs> game =
      patched_inputs(inputs.dump, inputs.update, inputs.title_id, inputs.data_dir);
  recompile_log().info("recompiling {} with {}", inputs.name, compiler.display());

  castforge::build::BuildOptions options;
  options.compiler = compiler;
  // The same atomic that the job's cancel() sets; `cancel` is null after the move.
  options.stop = std::move(cancel);
  options.low_priority = true;

  // A named local, so it lives until the build that uses its folder has returned.
  const BuiltinOverrides overrides(inputs);
  options.override_path = overrides.folder();

  if (game) {
    recompile_log().info(
        "recompiling {} with its update or mods, which change {}. the library replaces one made "
        "without them, and should they go, the functions they changed run in the interpreter",
        inputs.name, changed_parts(*game));
    // Moved only after changed_parts has read it for the log line above.
    options.patched = std::move(game->patched);
  }
  return castforge::build::build_rurodiriro_library(inputs.dump, options, progress);
}

}  // namespace velmor::recompile
