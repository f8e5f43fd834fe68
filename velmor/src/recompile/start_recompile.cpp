// Choosing the compiler of a recompile and starting its job.
#include "velmor/src/recompile/start_recompile.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor/src/app/app.hpp"
#include "velmor/src/recompile/zig_tools.hpp"
#include "velmor/src/zig/zig_sources.hpp"

namespace velmor::recompile {

// Starts at most one job for a title: its finished jobs are removed first, so a job of the title
// still in the list is a running one and ends the call. A compiler is then settled before a job
// exists, and a branch that finds none leaves a notice or a pending question and returns.
void prune_recompile_jobs(std::vector<std::unique_ptr<app::seams::RecompileJob>>& jobs,
                          std::uint64_t title_id) {
  std::erase_if(jobs, [title_id](const std::unique_ptr<app::seams::RecompileJob>& job) {
    return job->id() == title_id && job->finished();
  });
}

void start_recompile(app::App& app, const RecompileEntry& entry,
                     const WriteOverrideSources& write_overrides, bool download_consent) {
  prune_recompile_jobs(app.recompile_jobs, entry.title_id);
  if (std::any_of(app.recompile_jobs.begin(), app.recompile_jobs.end(),
                  [&](const auto& job) { return job->id() == entry.title_id; })) {
    return;
  }
  const std::optional<std::filesystem::path> tools = zig_tools_dir(app.data_dir);
  std::optional<CompilerChoice> choice;
  // The result stays in scope through the else branches, so both notices can quote why the host
  // search failed.
  if (auto found = castforge::compile::find_c_compiler(std::nullopt)) {
    choice = Found{std::move(*found)};
  } else if (!tools) {
    app.ui.notice = fmt::format("Recompiling needs a C compiler: {}.", found.error());
    return;
  } else if (auto zig = zig_compiler(*tools)) {
    choice = Found{std::move(*zig)};
  } else if (zig::probe_curl() == zig::Downloader::Neither) {
    app.ui.notice = fmt::format(
        "Recompiling needs a C compiler, gcc or clang, or curl or wget for Velmor to download "
        "one: {}.",
        found.error());
    return;
  } else if (!download_consent) {
    // Nothing is started yet. The answer comes as a second call with consent, which passes every
    // check above again, so a compiler installed in the meantime is used instead of the download.
    app.pending_download = entry;
    return;
  } else {
    choice = Download{*tools};
  }
  RecompileInputs inputs{.dump = entry.dump,
                         .update = entry.update,
                         .title_id = entry.title_id,
                         .name = entry.name,
                         .data_dir = app.data_dir,
                         .write_overrides = write_overrides};
  // By now each path without a compiler has returned, so the choice holds a value.
  app.recompile_jobs.push_back(
      std::make_unique<RecompileJob>(RecompileJob::start(std::move(inputs), std::move(*choice))));
  // The question is answered; last, since the entry may be the question itself.
  if (app.pending_download && app.pending_download->title_id == entry.title_id) {
    app.pending_download.reset();
  }
}

}  // namespace velmor::recompile
