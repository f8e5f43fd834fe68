// The POSIX socket helpers of the room: an owned descriptor, a TCP listener, a connect with a
// time-out, and the per-connection options.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "velmor-base/src/result.hpp"

namespace velmor::core::room {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// The system's text of an errno value.
[[nodiscard]] std::string system_error_text(int error);

// A listener on 0.0.0.0 at `port` (0: the system's choice), non-blocking.
[[nodiscard]] base::Result<Socket, std::string> listen_tcp(std::uint16_t port);
[[nodiscard]] base::Result<std::uint16_t, std::string> bound_port(int fd);

// Failures of these settings are the caller's to ignore or report.
[[nodiscard]] bool set_blocking(int fd, bool blocking);
[[nodiscard]] bool set_no_delay(int fd);
// A zero duration removes the limit.
[[nodiscard]] bool set_read_timeout(int fd, std::chrono::milliseconds limit);
[[nodiscard]] bool set_write_timeout(int fd, std::chrono::milliseconds limit);
// A second descriptor of the same connection.
[[nodiscard]] base::Result<Socket, std::string> duplicate(int fd);
// Ends both directions of the connection for every descriptor of it; failures ignored.
void shut_down(int fd);
// "address:port" of the other end, or "" when unknown.
[[nodiscard]] std::string peer_address_text(int fd);

// Where a connect failed: the address text did not resolve, or the host did not take it.
struct ConnectError {
  enum class Stage : std::uint8_t { resolve, no_address, connect };
  Stage stage;
  std::string text;
};

// "host:port" split at the last ':' (brackets around an IPv6 host dropped), the first address
// resolved, connected within `limit`; the socket returned is in blocking mode.
[[nodiscard]] base::Result<Socket, ConnectError> connect_tcp(std::string_view address,
                                                             std::chrono::milliseconds limit);

}  // namespace velmor::core::room
