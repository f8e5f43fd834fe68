// The mod manager's descriptors and writes.
#include "velmor/src/mod_manager/mod_file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmor::mod_manager {

OwnedFd::~OwnedFd() {
  static_cast<void>(close());
}

int OwnedFd::close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  fd_ = -1;
  // Linux has released the descriptor even when close reports EINTR.
  return result == 0 || errno == EINTR ? 0 : errno;
}

int create_replacing(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: never spin
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

}  // namespace velmor::mod_manager
