// Buffered reading and writing of image files.
#include "velmor-aot/src/runtime/image_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace velmor::aot::runtime {

std::string error_text(int error) {
  return std::system_category().message(error);
}

base::Result<FileReader, std::string> FileReader::open(const std::filesystem::path& path,
                                                       std::size_t buffer_size) {
  // O_NOFOLLOW makes the open fail if the last component is a symbolic link; O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(error_text(errno));
  return adopt(fd, buffer_size);
}

base::Result<FileReader, std::string> FileReader::adopt(int fd, std::size_t buffer_size) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(error_text(error));
  }
  return FileReader(fd, static_cast<std::uint64_t>(st.st_size), buffer_size);
}

// A size of 0 becomes 1, so the buffer is never empty.
FileReader::FileReader(int fd, std::uint64_t size, std::size_t buffer_size)
    : fd_(fd), size_(size), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten unclosed.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    buffer_ = std::move(other.buffer_);
    begin_ = other.begin_;
    end_ = other.end_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::size_t, std::string> FileReader::read_some(std::span<std::uint8_t> dest) {
  for (;;) {
    const ssize_t n = ::read(fd_, dest.data(), dest.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // Only an interrupted call is repeated; a result of 0 is the end of the file and is left to
    // read_exact to judge.
    if (errno != EINTR) return std::unexpected(error_text(errno));
  }
}

base::Status<std::string> FileReader::read_exact(std::span<std::uint8_t> dest) {
  while (!dest.empty()) {
    // Buffered bytes come first, since they precede the descriptor's position. With 100 buffered
    // of an 8192-byte buffer, a request for 10000 copies 100 and reads the other 9900 directly; if
    // that read yields 4096, the last 5804 go through the buffer.
    if (begin_ < end_) {
      const std::size_t n = std::min(dest.size(), end_ - begin_);
      std::memcpy(dest.data(), buffer_.data() + begin_, n);
      begin_ += n;
      dest = dest.subspan(n);
      continue;
    }
    // Spans at least as large as the buffer go straight from the file into place.
    if (dest.size() >= buffer_.size()) {
      VELMOR_TRY(const std::size_t n, read_some(dest));
      if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
      dest = dest.subspan(n);
      continue;
    }
    VELMOR_TRY(const std::size_t n, read_some(buffer_));
    if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    // Set only after a successful read; a short one is fine, as the loop refills until dest is
    // full.
    begin_ = 0;
    end_ = n;
  }
  return {};
}

FileWriter::FileWriter(int fd, std::size_t buffer_size) : fd_(fd), capacity_(buffer_size) {
  // Reserved once: write never lets the buffer outgrow capacity_, so appending does not
  // reallocate.
  buffer_.reserve(capacity_);
}

base::Status<std::string> FileWriter::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    // Going on after a write of zero bytes could loop forever.
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status<std::string> FileWriter::write(std::span<const std::uint8_t> bytes) {
  // Flushing before a large write keeps the bytes in order. With capacity 10 and 6 held, 4 more
  // just fit; 5 more flush the 6 and are buffered; 12 flush the 6 and go straight out.
  if (buffer_.size() + bytes.size() > capacity_) {
    VELMOR_TRY_STATUS(flush());
    if (bytes.size() >= capacity_) return write_all(bytes);
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

// The buffer is emptied even when writing fails, so those bytes are not sent again. Destroying the
// writer does not flush, so this has to be the last call.
base::Status<std::string> FileWriter::flush() {
  auto status = write_all(buffer_);
  buffer_.clear();
  return status;
}

}  // namespace velmor::aot::runtime
