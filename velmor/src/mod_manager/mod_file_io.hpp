// The descriptor and write helpers that the mod manager's copies and extraction share.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmor::mod_manager {

// A file descriptor closed when the object goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now; the errno of a failed close (a write that failed late), else 0.
  [[nodiscard]] int close();

 private:
  int fd_;
};

// Creates or truncates a file for writing; -1 with errno set on failure.
[[nodiscard]] int create_replacing(const char* path);

// Writes every byte; 0, or the errno of the failed write.
[[nodiscard]] int write_all(int fd, std::span<const std::uint8_t> bytes);

// The system's text for an errno value.
[[nodiscard]] std::string errno_text(int error);

// a + b, or the largest value when that overflows.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace velmor::mod_manager
