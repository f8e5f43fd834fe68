// The recompile worker and its progress callback.
#include "velmor/src/recompile/recompile_worker.hpp"

#include <exception>
#include <string>

#include "velmor-base/src/log.hpp"
#include "velmor/src/recompile/recompile_log.hpp"
#include "velmor/src/recompile/run_recompile_job.hpp"
#include "velmor/src/zig/zig_download.hpp"

namespace velmor::recompile {
namespace {

// Takes a job from its compiler choice to its final status. recompile_worker calls run_guarded,
// which gets a compiler, runs the build and turns exceptions into error texts; the result then
// decides between Done and Failed. Meanwhile the progress callbacks write the steps in between to
// the same RecompileJobState, whose mutex lets several threads report and whose set does nothing
// after finish.
template <class... F>
struct ProgressCases : F... {
  using F::operator()...;
};

using JobResult = base::Result<std::filesystem::path, std::string>;

JobResult thrown(std::string_view what) {
  // Static, so the jobs of one process share it: a repeated text is kept out of the log, but the
  // return below still gives it to each job.
  static log::OnceSet<std::string> once;
  if (once.first(std::string(what))) {
    recompile_log().error("the recompile worker stopped, {}", what);
  }
  return std::unexpected(std::string(what));
}

JobResult run_guarded(const RecompileInputs& inputs, const CompilerChoice& choice,
                      const std::shared_ptr<RecompileJobState>& state,
                      const std::shared_ptr<std::atomic<bool>>& cancel) {
  // The worker has a thread of its own, where an escaping exception would end the program, so both
  // handlers turn it into an ordinary error result.
  try {
    castforge::compile::CCompiler compiler;
    if (const auto* download = std::get_if<Download>(&choice)) {
      auto downloaded = zig::download_zig(
          download->tools, [&state](float fraction) { on_download_progress(*state, fraction); },
          *cancel);
      // Needed because the build's messages leave the status alone: without it the screen would
      // show the download until the Generated event.
      state->set(FindingCode{});
      if (!downloaded) return std::unexpected(downloaded.error());
      compiler = std::move(*downloaded);
    } else {
      compiler = std::get<Found>(choice).compiler;
    }
    // The callback holds its own shared_ptr, so the state lives as long as any copy of the
    // callback.
    return run_recompile_job(inputs, compiler, cancel,
                             [state](const castforge::build::BuildProgress& event) {
                               on_build_progress(*state, event);
                             });
  } catch (const std::exception& e) {
    return thrown(e.what());
  } catch (...) {
    return thrown("an unknown exception");
  }
}

}  // namespace

void recompile_worker(const RecompileInputs& inputs, const CompilerChoice& choice,
                      const std::shared_ptr<RecompileJobState>& state,
                      const std::shared_ptr<std::atomic<bool>>& cancel) {
  const JobResult result = run_guarded(inputs, choice, state, cancel);
  // The result is tested before the flag, so a cancel that comes after the build has succeeded
  // still ends in Done. Once the flag is set, any error at all reads "cancelled".
  if (result) {
    // The place the next boot of the title binds it from.
    recompile_log().info("recompiled {}, its library is {}", inputs.name, result->string());
    state->finish(Done{});
  } else if (cancel->load()) {
    // The driver's own text on stopping ("stopped") is never what the user sees.
    recompile_log().info("recompiling {} was cancelled", inputs.name);
    state->finish(Failed{std::string("cancelled")});
  } else {
    recompile_log().warn("recompiling {} failed, {}", inputs.name, result.error());
    state->finish(Failed{result.error()});
  }
}

void on_download_progress(RecompileJobState& state, float fraction) {
  state.set(Downloading{fraction});
}

void on_build_progress(RecompileJobState& state, const castforge::build::BuildProgress& event) {
  namespace build = castforge::build;
  // Generated shows 0 of 1 until the first Compiling event brings the real total. Installed does
  // not end the job: Done is set by recompile_worker, after the build has returned.
  std::visit(ProgressCases{
                 [&](const build::Generated&) { state.set(Compiling{0, 1}); },
                 [](const build::Message&) {},
                 [&](const build::Compiling& c) { state.set(Compiling{c.done, c.total}); },
                 [&](const build::Compiled&) { state.set(Installing{}); },
                 [&](const build::Installed&) { state.set(Installing{}); },
             },
             event);
}

}  // namespace velmor::recompile
