// Writing input recordings.
#include "velmor-core/src/replay/input_recorder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "velmor-core/src/replay/recording_line.hpp"

namespace velmor::core::replay {

// Appends text lines to a recording through one descriptor that the recorder owns. The clock line
// comes first, then a line for a frame whose input differs from the frame before, and flush sends
// each out before the call returns. written_ grows only after a whole flush, so it marks where a
// failed one cuts the file back to.
InputRecorder::InputRecorder(int fd) : fd_(fd) {
  buffer_.reserve(WRITE_BUFFER_SIZE);
}

base::Result<InputRecorder, IoError> InputRecorder::create(const std::filesystem::path& path,
                                                           std::uint64_t clock_ms) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_io_error(errno));
  // The recorder owns fd from here, so a failed clock line still gets it closed.
  InputRecorder recorder(fd);
  fmt::format_to(std::back_inserter(recorder.buffer_), "clock {}\n", clock_ms);
  VELMOR_TRY_STATUS(recorder.flush());
  return recorder;
}

InputRecorder::InputRecorder(InputRecorder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      frames_(other.frames_),
      previous_(other.previous_) {}

InputRecorder& InputRecorder::operator=(InputRecorder&& other) noexcept {
  if (this != &other) {
    // Holds the old descriptor and closes it when this block ends.
    InputRecorder dropped(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
    frames_ = other.frames_;
    previous_ = other.previous_;
  }
  return *this;
}

InputRecorder::~InputRecorder() {
  if (fd_ < 0) return;
  if (!buffer_.empty() && !flush()) {
    replay_log().warn("could not write to the input recording");
  }
  ::close(fd_);
}

// Loops because write may take only part of the buffer. After a cut the offset moves back too:
// without O_APPEND the next line would land past the end and leave zero bytes between.
base::Status<IoError> InputRecorder::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      buffer_.clear();
      // A part of a line would spoil the line after it: the file is cut back where it can be.
      if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(written_)) == 0) {
        (void)::lseek(fd_, static_cast<off_t>(written_), SEEK_SET);
      }
      return std::unexpected(system_io_error(error));
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += done;
  buffer_.clear();
  return {};
}

void InputRecorder::record(const input::ConsoleInput& input) {
  if (!previous_ || !same_input(*previous_, input)) {
    buffer_.append(recording_line(frames_, input));
    buffer_.push_back('\n');
    if (!flush()) replay_log().warn("could not write to the input recording");
  }
  // Kept even when the write failed, so a lost line is not tried again while the input stays the
  // same.
  previous_ = input;
  ++frames_;
}

}  // namespace velmor::core::replay
