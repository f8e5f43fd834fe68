// The fatal-error hook of the log and the handler of uncaught exceptions.
#include "velmor-base/src/log_fatal.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>

#include "velmor-base/src/backtrace.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/log_file.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/thread_name.hpp"

namespace velmor::log {
namespace {

// Brings both kinds of fatal stop into the log. install_fatal_report registers report_fatal as the
// fatal hook and on_terminate as the terminate handler; the latter turns an exception into a
// description and passes it to base::fatal_stop. previous_hook keeps the replaced hook, which
// report_fatal calls last.
std::atomic<base::FatalHook> previous_hook{nullptr};

void report_fatal(std::string_view description) {
  const std::string line =
      format_fatal_line(seconds_since_start(), base::thread_name(), description);
  // A refused append is ignored: the stopping thread may itself hold the log's lock, and waiting
  // would hang it.
  static_cast<void>(log_state().try_append_fatal(line, base::capture_backtrace()));
  if (const base::FatalHook previous = previous_hook.load()) previous(description);
}

[[noreturn]] void on_terminate() {
  std::string description = "internal error: terminate called without an exception";
  // Null when terminate was called directly, for example by destroying a joinable std::thread; the
  // first description then stands.
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      description = fmt::format("internal error: uncaught exception: {}", e.what());
    } catch (...) {
      description = "internal error: uncaught exception of an unknown type";
    }
  }
  base::fatal_stop(description);
}

}  // namespace

std::string format_fatal_line(double seconds, std::string_view thread,
                              std::string_view description) {
  std::string flat(description);
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  return fmt::format("[{:9.3f} PANIC] thread '{}' {}", seconds, thread, flat);
}

void install_fatal_report() {
  static std::atomic<bool> installed{false};
  // A second installation would store report_fatal as its own previous hook and recurse endlessly.
  if (installed.exchange(true)) return;
  previous_hook.store(base::set_fatal_hook(&report_fatal));
  std::set_terminate(&on_terminate);
}

}  // namespace velmor::log
