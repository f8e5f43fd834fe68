// The log file and the line ring: unbuffered writes, one per line, so a crash loses nothing.
#include "velmor-base/src/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmor::log {

// Keeps log lines in a bounded ring and copies them to a file once one is open. Lines appended
// before open_file live only in the ring, and open_file writes them at the head of the new file.
// LogState's mutex guards descriptor and ring together, so write_file relies on its caller holding
// it.
void LogRing::push(std::string line) {
  if (lines_.size() >= RING_LINES) lines_.pop_front();
  lines_.push_back(std::move(line));
}

LogState::~LogState() {
  if (fd_ >= 0) ::close(fd_);
}

void LogState::write_file(std::string_view text) const {
  if (fd_ < 0) return;
  // Failed writes are dropped: logging never stops the program.
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take only part of the text: if 4 of 10 bytes went out, the loop continues with
    // the other 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LogState::open_file(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto current = folder / LOG_FILE_NAME;
  // Must come before the open, whose O_TRUNC would empty the old log. On a first run there is
  // nothing to rename, and the error is ignored.
  std::filesystem::rename(current, folder / PREVIOUS_LOG_FILE_NAME, ignored);
  const int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;

  // Held until the ring is written, so no concurrent append can put a newer line ahead of the held
  // ones.
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  std::string held;
  for (const auto& line : ring_.lines()) {
    held += line;
    held += '\n';
  }
  write_file(held);
}

void LogState::append(std::string line) {
  std::lock_guard lock(mutex_);
  line += '\n';
  write_file(line);
  // The ring stores lines without their feed.
  line.pop_back();
  ring_.push(std::move(line));
}

bool LogState::try_append_fatal(std::string line, std::string_view backtrace) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  std::string text = line;
  text += '\n';
  text += backtrace;
  text += '\n';
  write_file(text);
  ring_.push(std::move(line));
  return true;
}

std::vector<std::string> LogState::lines() const {
  std::lock_guard lock(mutex_);
  return {ring_.lines().begin(), ring_.lines().end()};
}

LogState& log_state() {
  // Never destroyed: threads may still log while the process exits.
  static auto* state = new LogState;
  return *state;
}

void open_log_file(const std::filesystem::path& folder) {
  log_state().open_file(folder);
}

}  // namespace velmor::log
