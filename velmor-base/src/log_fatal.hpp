// Fatal errors into the log: the stopping thread's line, with a backtrace in the log file,
// before the standard message on standard error.
#pragma once

#include <string>
#include <string_view>

namespace velmor::log {

// "[   12.345 PANIC] thread 'gpu' description", every line feed of the description a space.
[[nodiscard]] std::string format_fatal_line(double seconds, std::string_view thread,
                                            std::string_view description);

// Installs, once, the fatal-error hook that reports into the log state and then runs the hook
// it replaced, and sends uncaught exceptions down the same road.
void install_fatal_report();

}  // namespace velmor::log
