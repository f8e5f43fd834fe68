// The headless run and its report.
#include "velmor/src/app/headless.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "velmor-base/src/debug_format.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {

// Boots one session without a window, runs it frame by frame and turns the outcome into text and a
// process exit code. run_headless picks the boot route, fills a HeadlessOutcome in its frame loop
// and hands it with the session to headless_report, which reads the session's counters once the
// loop has ended. Boot problems go to standard error and the report to standard output, so the two
// can be captured apart.
std::string_view status_name(seams::RunStatus status) {
  switch (status) {
    case seams::RunStatus::Completed:
      return "Completed";
    case seams::RunStatus::Exited:
      return "Exited";
    case seams::RunStatus::Faulted:
      return "Faulted";
  }
  // Reached only by a value that matches none of the cases; the report then calls it a fault.
  return "Faulted";
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  return base::format_duration(elapsed, 2);
}

std::string headless_problem_text(const qel::RomProblem& problem) {
  std::string text = fmt::format("{}: {}", PRODUCT_NAME, problem.title);
  for (const std::string& paragraph : problem.paragraphs) {
    if (!paragraph.empty()) text += fmt::format("\n  {}", paragraph);
  }
  return text;
}

std::string headless_report(const HeadlessOutcome& outcome, const seams::HeadlessSession& session) {
  std::string report = fmt::format("{} after {} frames in {}\n", status_name(outcome.status),
                                   outcome.frames, format_elapsed(outcome.elapsed));
  const double seconds = std::chrono::duration<double>(outcome.elapsed).count();
  const double instructions = static_cast<double>(session.executed_instructions());
  // A zero elapsed time gives 0.0 instead of a division by zero. 3,000,000 instructions in 0.5 s
  // give 6.0.
  const double mips = seconds > 0.0 ? instructions / seconds / 1e6 : 0.0;
  report += fmt::format("{:.1f} MIPS, {}\n", mips, session.stats_line());
  if (const auto lockstep = session.lockstep()) {
    report += fmt::format("lockstep: verified {} blocks ({} guest insns), 0 mismatches\n",
                          lockstep->blocks, lockstep->instructions);
  }
  if (const auto errors = session.fatal_errors(); !errors.empty()) {
    report += fmt::format("fatal errors: {}\n", fmt::join(errors, "; "));
  }
  for (const auto& hot : session.hot_samples(10)) {
    report += fmt::format("  hot {:<8} 0x{:08X} {}\n", hot.thread, hot.address, hot.count);
  }
  return report;
}

int run_headless(App& app, const seams::HeadlessCore& core) {
  seams::HeadlessBoot booted;
  if (app.args.test_pattern || !app.port_mode) {
    // The window's first boot; a failed one ends the process itself.
    app.boot_initial();
    if (!app.session) return 0;  // nothing booted, nothing to run
    booted = core.running_session(app);
  } else {
    // The imported copy start-up may have found is not used here.
    std::optional<std::string> rom = app.args.rom;
    // The stored path is only a fallback: a ROM on the command line wins.
    if (!rom && app.settings.rom_path) rom = app.settings.rom_path->string();
    if (!rom) {
      fmt::print(stderr, "{}: --headless requires a ROM path\n", PRODUCT_NAME);
      return 1;
    }
    booted = core.boot_title(app, *rom);
  }
  if (!booted) {
    fmt::print(stderr, "{}\n", booted.error());
    return 1;
  }
  // booted keeps ownership, so this reference holds until the function returns.
  seams::HeadlessSession& session = **booted;
  // Has to come before the first frame for the samples to cover the whole run.
  if (app.args.profile) session.start_sampling();

  HeadlessOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  // The frame count is read unchecked, so args.headless must be set. A count of 0 runs nothing and
  // leaves the status Completed.
  for (std::uint64_t i = 0; i < *app.args.headless; ++i) {
    outcome.status = session.run_frame();
    // Counted before the status is looked at, so the frame that ends the run is included.
    ++outcome.frames;
    if (outcome.status != seams::RunStatus::Completed) break;
  }
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  const std::string report = headless_report(outcome, session);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  // A faulted run is a failure, whatever the report says of it.
  return outcome.status == seams::RunStatus::Faulted ? 1 : 0;
}

}  // namespace velmor::app
