// Where formatted log lines go besides standard error: the log file of the data folder and the
// ring of the last lines, which fills the start of a newly opened file and feeds reports.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::log {

inline constexpr std::size_t RING_LINES = 400;
inline constexpr std::string_view LOG_FILE_NAME = "velmor.log";
inline constexpr std::string_view PREVIOUS_LOG_FILE_NAME = "velmor.previous.log";

// The last RING_LINES lines, oldest first, each without its line feed.
class LogRing {
 public:
  void push(std::string line);
  [[nodiscard]] const std::deque<std::string>& lines() const { return lines_; }

 private:
  std::deque<std::string> lines_;
};

// The log file and the ring behind one lock. The program has one (log_state()); tests make
// their own.
class LogState {
 public:
  LogState() = default;
  ~LogState();
  LogState(const LogState&) = delete;
  LogState& operator=(const LogState&) = delete;

  // Starts velmor.log in the folder: creates the folder, moves an old velmor.log to
  // velmor.previous.log, creates the new file and writes the held lines into it first. Never
  // fails: when the file cannot be created the old one (if any) stays in use.
  void open_file(const std::filesystem::path& folder);

  // Writes the line to the file (when one is open) and keeps it in the ring; waits for the lock.
  void append(std::string line);

  // For a thread that stops on a fatal error: the line and the backtrace to the file, the line
  // to the ring. Never waits: when the lock is held (perhaps by the stopping thread itself) it
  // does nothing and answers false.
  bool try_append_fatal(std::string line, std::string_view backtrace);

  // The held lines, oldest first.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  void write_file(std::string_view text) const;

  mutable std::mutex mutex_;
  int fd_ = -1;
  LogRing ring_;
};

// The program's log state, used by every logger.
[[nodiscard]] LogState& log_state();

// Opens the program's log file in the folder (see LogState::open_file).
void open_log_file(const std::filesystem::path& folder);

}  // namespace velmor::log
