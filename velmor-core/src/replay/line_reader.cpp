// Reading a recording file line by line.
#include "velmor-core/src/replay/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "velmor-base/src/text.hpp"

namespace velmor::core::replay {

// Hands out a recording line by line, from a file or from bytes in memory. Both sources share
// pending_, the bytes not yet consumed: fill replaces it from the descriptor, and
// read_through_newline shortens it from the front. For memory fd_ stays -1 and fill does nothing,
// so the input ends when the span runs out. read_line_trimmed then drops the line end and checks
// the encoding.
base::Result<BufferedReader, IoError> BufferedReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_io_error(errno));
  return BufferedReader(fd);
}

// A moved vector keeps its storage, so a pending_ that points into the buffer stays valid in the
// new reader. The old one is left with fd_ at -1 and closes nothing.
BufferedReader::BufferedReader(BufferedReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      pending_(std::exchange(other.pending_, {})) {}

BufferedReader& BufferedReader::operator=(BufferedReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    pending_ = std::exchange(other.pending_, {});
  }
  return *this;
}

BufferedReader::~BufferedReader() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status<IoError> BufferedReader::fill() {
  if (fd_ < 0) return {};
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n >= 0) {
      pending_ = std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n));
      return {};
    }
    // A signal interrupted the read before any byte arrived, so it is tried again.
    if (errno != EINTR) return std::unexpected(system_io_error(errno));
  }
}

base::Result<bool, IoError> BufferedReader::read_through_newline(std::string& line) {
  bool any = false;
  for (;;) {
    if (pending_.empty()) {
      VELMOR_TRY_STATUS(fill());
      // True for a last line without "\n", whose bytes are already in `line`; false only when the
      // call began at the end.
      if (pending_.empty()) return any;
    }
    any = true;
    const auto newline = std::find(pending_.begin(), pending_.end(), std::uint8_t{'\n'});
    const bool found = newline != pending_.end();
    const std::size_t take = static_cast<std::size_t>(newline - pending_.begin()) + (found ? 1 : 0);
    line.append(reinterpret_cast<const char*>(pending_.data()), take);
    pending_ = pending_.subspan(take);
    if (found) return true;
  }
}

base::Result<std::optional<std::string>, IoError> read_line_trimmed(BufferedReader& reader) {
  std::string line;
  VELMOR_TRY(const bool read, reader.read_through_newline(line));
  if (!read) return std::nullopt;
  if (line.ends_with('\n')) {
    line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
  }
  if (!base::is_valid_utf8(line)) {
    return std::unexpected(IoError{.kind = IoError::Kind::invalid_data,
                                   .message = "a line of the recording is not UTF-8"});
  }
  return line;
}

}  // namespace velmor::core::replay
