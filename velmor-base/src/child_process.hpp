// A child process started from an argument list, never through a shell, with an optional pipe
// into its standard input and waits that end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::base {

struct ChildOptions {
  // The child's working folder; empty keeps the parent's.
  std::filesystem::path folder{};
  // Added to the child's nice level; 0 leaves it as the parent's.
  int nice = 0;
  // Standard input a pipe that the parent writes; otherwise the parent's own.
  bool input_pipe = false;
  // Standard input from /dev/null: the child reads an empty input.
  bool empty_input = false;
  // Standard output a pipe that the parent reads; otherwise the parent's own.
  bool output_pipe = false;
  // Standard output to /dev/null; otherwise the parent's own.
  bool discard_output = false;
  // Standard error into a pipe that the parent collects (`error_text`); otherwise the
  // parent's own.
  bool capture_error = false;
};

struct ChildExit {
  int code = -1;   // the exit code, when the child exited
  int signal = 0;  // the signal that ended it; 0 when it exited
  // The errno of a wait that failed (the child reaped elsewhere): then there is no status.
  int wait_error = 0;
};

// "exit code: {}", or "signal: {}" for a child a signal ended.
[[nodiscard]] std::string exit_status_text(const ChildExit& exit);

// Why the output could not be read whole.
struct OutputFailure {
  bool over_limit = false;  // more than the limit arrived: the child was killed and reaped
  std::string text{};       // otherwise the system's text
};

class ChildProcess {
 public:
  // The program is looked up on PATH when its name has no "/"; the arguments reach it as they
  // are. Standard output and error stay the parent's. The error is the system's text.
  [[nodiscard]] static Result<ChildProcess, std::string> start(
      const std::string& program, const std::vector<std::string>& arguments,
      const ChildOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed and reaped: its owner is gone.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool input_open() const { return input_ >= 0; }

  // Writes every byte into the input pipe. A child that stopped reading (the pipe closed, or no
  // byte taken for `stall_limit`) or any other failure closes the input and gives the error;
  // a closed pipe is EPIPE, never SIGPIPE, once the process ignores that signal.
  Status<std::string> write_input(std::span<const std::byte> bytes,
                                  std::chrono::milliseconds stall_limit);
  // The child sees the end of its input.
  void close_input();

  // Everything the child writes to its standard output until it closes it, read from the
  // output pipe (blocking), which is closed afterwards; a captured standard error is collected
  // meanwhile (`error_text`). The error is the system's text.
  [[nodiscard]] Result<std::string, std::string> read_output();
  // The same, for output an outside party sizes: past `limit` bytes the reading stops and the
  // child is killed and reaped, so it cannot fill the parent's memory.
  [[nodiscard]] Result<std::string, OutputFailure> read_output(std::size_t limit);

  // The exit once the child has ended, waiting up to `limit`; nothing while it still runs.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds limit);
  // The exit when the child has ended, without waiting.
  std::optional<ChildExit> poll() { return wait_for(std::chrono::milliseconds(0)); }
  // SIGKILL, then the exit reaped.
  ChildExit kill();

  // What the child wrote to its captured standard error so far; all of it once it has ended.
  [[nodiscard]] const std::string& error_text();

  // Hands the child to a reaper thread and lets it run on: no exit to wait for.
  void detach() &&;

 private:
  ChildProcess(pid_t pid, int input, int output, int error)
      : pid_(pid), input_(input), output_(output), error_(error) {}

  // Takes what the error pipe holds now, without blocking; closes it at its end.
  void drain_error();

  pid_t pid_ = -1;   // -1 once reaped or handed on
  int input_ = -1;   // the input pipe's write end; -1 when closed or absent
  int output_ = -1;  // the output pipe's read end; -1 when closed or absent
  int error_ = -1;   // the error pipe's read end; -1 when closed or absent
  std::string error_text_;
  std::optional<ChildExit> exit_;
};

// SIGPIPE set to be ignored for the whole process, so a write into a closed pipe fails with
// EPIPE instead of ending the program.
void ignore_broken_pipe_signal();

}  // namespace velmor::base
