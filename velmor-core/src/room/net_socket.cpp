// POSIX sockets for the room.
#include "velmor-core/src/room/net_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace velmor::core::room {

// Wraps the POSIX calls for TCP sockets, putting a new descriptor into a Socket at once so that an
// early return closes it. Failures with a text take errno through system_error_text, while the
// option setters return a bool and leave errno for the caller to read. Both listen_tcp and
// connect_tcp rely on set_blocking. Closing swaps -1 into the member first, so a second close, or
// the destructor after it, does nothing.
void Socket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// This uses the GNU strerror_r, which returns the text and may or may not put it in the buffer.
// The result is copied into the string before the buffer goes away.
std::string system_error_text(int error) {
  std::array<char, 256> buffer{};
  return ::strerror_r(error, buffer.data(), buffer.size());
}

base::Result<Socket, std::string> listen_tcp(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return std::unexpected(system_error_text(errno));
  // Lets a room that restarts bind its port again while old connections on it are still in
  // TIME_WAIT.
  const int on = 1;
  (void)::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  // The chain stops at the first call that fails, so errno below belongs to that call.
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.fd(), SOMAXCONN) != 0 || !set_blocking(s.fd(), false)) {
    return std::unexpected(system_error_text(errno));
  }
  return s;
}

// Needed after listen_tcp(0), when the system has picked the port. The IPv4 address type matches
// what listen_tcp binds.
base::Result<std::uint16_t, std::string> bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return ntohs(addr.sin_port);
}

bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // Changes one bit of the flags just read, so the other status flags of the descriptor survive.
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool set_no_delay(int fd) {
  const int on = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

namespace {

bool set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  // Splits the limit into whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000
  // us.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

bool set_read_timeout(int fd, std::chrono::milliseconds limit) {
  return set_timeout(fd, SO_RCVTIMEO, limit);
}

bool set_write_timeout(int fd, std::chrono::milliseconds limit) {
  return set_timeout(fd, SO_SNDTIMEO, limit);
}

// The copy shares its status flags and socket options with the original, so set_blocking or a
// time-out on one affects both. The connection stays open until its last descriptor is closed or
// shut_down is called.
base::Result<Socket, std::string> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(system_error_text(errno));
  return Socket(copy);
}

void shut_down(int fd) {
  (void)::shutdown(fd, SHUT_RDWR);
}

std::string peer_address_text(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return {};
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> service{};
  // The numeric flags keep this from waiting on a name lookup.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host.data(), host.size(),
                    service.data(), service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  if (addr.ss_family == AF_INET6) return fmt::format("[{}]:{}", host.data(), service.data());
  return fmt::format("{}:{}", host.data(), service.data());
}

base::Result<Socket, ConnectError> connect_tcp(std::string_view address,
                                               std::chrono::milliseconds limit) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(ConnectError{ConnectError::Stage::resolve, "it names no port"});
  }
  std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  // "[::1]:5000" was split into "[::1]" and "5000"; getaddrinfo wants the host as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
    // EAI_SYSTEM means the real reason is in errno; the other codes have their own texts.
    const std::string text = e == EAI_SYSTEM ? system_error_text(errno) : ::gai_strerror(e);
    return std::unexpected(ConnectError{ConnectError::Stage::resolve, text});
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  if (found == nullptr) return std::unexpected(ConnectError{ConnectError::Stage::no_address, {}});

  auto fail = [](int error) {
    return std::unexpected(ConnectError{ConnectError::Stage::connect, system_error_text(error)});
  };
  Socket s(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Non-blocking before the connect, so that the poll below, not the system's own connect
  // time-out, bounds the wait.
  if (!s.valid() || !set_blocking(s.fd(), false)) return fail(errno);
  if (::connect(s.fd(), found->ai_addr, found->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(errno);
    pollfd p{s.fd(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(errno);
    if (ready == 0) return fail(ETIMEDOUT);
    int error = 0;
    socklen_t length = sizeof error;
    // A socket also polls as writable when its connect failed, so SO_ERROR has to tell success
    // from failure.
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(errno);
    if (error != 0) return fail(error);
  }
  if (!set_blocking(s.fd(), true)) return fail(errno);
  return s;
}

}  // namespace velmor::core::room
