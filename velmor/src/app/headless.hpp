// The headless run: boots without a window, runs a fixed number of frames back to back and
// prints the report on standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "qel-common/src/rom_validation.hpp"
#include "velmor/src/app/seams/headless.hpp"

namespace velmor::app {

inline constexpr std::string_view PRODUCT_NAME = "Cinderwing: Vigilant Rurodiriro";

[[nodiscard]] std::string_view status_name(seams::RunStatus status);

// A duration with two decimals in the largest unit that keeps it at or above 1: "12.34s",
// "5.00ms", "3.20µs", "7.00ns".
[[nodiscard]] std::string format_elapsed(std::chrono::nanoseconds elapsed);

struct HeadlessOutcome {
  seams::RunStatus status = seams::RunStatus::Completed;
  std::uint64_t frames = 0;
  std::chrono::nanoseconds elapsed{};
};

// A refused dump for standard error: "<product>: <title>", then each paragraph that is not
// empty on a line of its own after two spaces (no line break at the end).
[[nodiscard]] std::string headless_problem_text(const qel::RomProblem& problem);

// The report's lines after the run.
[[nodiscard]] std::string headless_report(const HeadlessOutcome& outcome,
                                          const seams::HeadlessSession& session);

// Boots as the command line asks, runs and reports. The exit code: 0 when the run completed or
// the title exited, 1 when a boot failed or the run faulted.
[[nodiscard]] int run_headless(App& app, const seams::HeadlessCore& core);

}  // namespace velmor::app
