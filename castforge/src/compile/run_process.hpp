// Running one outside program for the build: an argument list (no shell), a working folder and
// a niceness, waited for. This is the one place the build starts processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace castforge::compile {

struct ProcessRun {
  std::vector<std::string> argv;  // argv[0] is looked up on the search path
  std::filesystem::path folder;   // empty: ours
  int nice = 0;                   // added to ours after the start
  bool quiet = false;             // output and errors to /dev/null
  std::string* output = nullptr;  // when set, collects the standard output (errors dropped)
  // Above 0 (and without `output`): a run still going after this long is killed, with the
  // processes it started, and answers STOPPED_AT_LIMIT.
  std::chrono::milliseconds limit{0};
};

inline constexpr int STOPPED_AT_LIMIT = -1;

// The exit code (128 + the signal for a process a signal ended, STOPPED_AT_LIMIT for one
// stopped at its limit), or why it could not start.
[[nodiscard]] velmor::base::Result<int, std::string> run_process(const ProcessRun& run);

}  // namespace castforge::compile
