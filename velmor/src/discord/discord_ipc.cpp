// The client's local IPC over its Unix sockets.
#include "velmor/src/discord/discord_ipc.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::discord {
namespace {

// Four bytes of opcode, then four bytes of payload length.
constexpr std::size_t FRAME_HEADER_BYTES = 8;

// Of a peer's text the log keeps this many bytes.
constexpr std::size_t PEER_TEXT_BYTES = 256;

// The peer's text as the log may hold it: cut after PEER_TEXT_BYTES at a character's start,
// control characters escaped, the full length said when cut.
std::string peer_text(std::string_view text) {
  const std::string_view kept = base::utf8_prefix(text, PEER_TEXT_BYTES);
  std::string out = base::escape_controls(kept);
  // Compares the sizes before escaping: the escaped text can be longer than the original even when
  // nothing was cut.
  if (kept.size() < text.size()) out += fmt::format("... ({} bytes)", text.size());
  return out;
}

std::string errno_text(int error) {
  // A socket time-out shows as EAGAIN, whose text says nothing of waiting.
  if (error == EAGAIN || error == EWOULDBLOCK) error = ETIMEDOUT;
  return std::system_category().message(error);
}

// Splits the time into whole seconds and the rest, as tv_usec must stay below 1'000'000: 1500 ms
// becomes 1 s and 500'000 us. A time-out of zero would mean no limit at all.
base::Status<std::string> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  const timeval tv{.tv_sec = static_cast<time_t>(micros / 1'000'000),
                   .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return std::unexpected(errno_text(errno));
  }
  return {};
}

// One send may take only part of the bytes, so the span shrinks by what was sent until it is
// empty.
base::Status<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process. With it the call fails with EPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

// Fills the whole span or fails. An empty span succeeds without a recv, so an answer with length 0
// is valid.
base::Status<std::string> read_exact(int fd, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // Zero bytes mean the end of the stream. A read cut short by PresenceLink::close ends here
    // too, which is why the loop checks closed() before it logs a loss.
    if (got == 0) return std::unexpected(std::string("Discord closed the connection"));
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace

// Only the first usable variable counts: with XDG_RUNTIME_DIR empty and TMPDIR set to "/run/a",
// the paths are "/run/a/discord-ipc-0" to "/run/a/discord-ipc-9", and TMP is not looked at.
std::vector<std::filesystem::path> ipc_socket_candidates(const EnvLookup& env) {
  std::filesystem::path dir = "/tmp";
  for (const std::string_view name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    if (std::optional<std::string> value = env(name); value && !value->empty()) {
      dir = std::move(*value);
      break;
    }
  }
  std::vector<std::filesystem::path> paths;
  paths.reserve(IPC_SOCKET_COUNT);
  for (int n = 0; n < IPC_SOCKET_COUNT; ++n)
    paths.push_back(dir / fmt::format("discord-ipc-{}", n));
  return paths;
}

IpcSocket& IpcSocket::operator=(IpcSocket&& other) noexcept {
  // Without this test, a move onto itself would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

IpcSocket::~IpcSocket() {
  // A moved-from socket holds -1 and closes nothing, so each descriptor has one owner.
  if (fd_ >= 0) ::close(fd_);
}

base::Result<IpcSocket, std::string> connect_ipc_socket(const std::filesystem::path& path,
                                                        std::uint32_t expected_uid,
                                                        std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // An equal size is refused as well, to leave room for the terminating null byte, which the
  // zeroed address supplies.
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected(fmt::format("the socket path {} is too long", text));
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  // Owned before it is checked, so each early return below closes it. SOCK_CLOEXEC keeps it out of
  // programs this process starts.
  IpcSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(errno_text(errno));
  // The send time-out bounds the connect as well, on a client whose queue is full.
  VELMOR_TRY_STATUS(set_timeout(socket.fd(), SO_RCVTIMEO, timeout));
  VELMOR_TRY_STATUS(set_timeout(socket.fd(), SO_SNDTIMEO, timeout));
  int connected = 0;
  do {
    connected = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return std::unexpected(errno_text(errno));
  // A socket in a shared folder may be another user's.
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel reports the peer's user, so the test needs no word from the peer, and it runs
  // before the first frame is sent.
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return std::unexpected(errno_text(errno));
  }
  if (peer.uid != expected_uid) {
    return std::unexpected(fmt::format("the socket {} belongs to user {}", text, peer.uid));
  }
  return socket;
}

// Frames and answers go strictly in turn. After an error the stream may stand in the middle of an
// answer, so the caller must drop the connection and not send on it again.
base::Status<std::string> discord_ipc_exchange(int fd, std::uint32_t opcode,
                                               std::string_view json) {
  std::vector<std::uint8_t> frame(FRAME_HEADER_BYTES + json.size());
  base::store_le<std::uint32_t>(frame.data(), opcode);
  // The length counts the payload without the header: a text of 20 bytes gives a frame of 28 bytes
  // with 20 in this field.
  base::store_le<std::uint32_t>(frame.data() + 4, static_cast<std::uint32_t>(json.size()));
  std::memcpy(frame.data() + FRAME_HEADER_BYTES, json.data(), json.size());
  VELMOR_TRY_STATUS(write_all(fd, frame));

  std::array<std::uint8_t, FRAME_HEADER_BYTES> header{};
  VELMOR_TRY_STATUS(read_exact(fd, header));
  const auto answer_opcode = base::load_le<std::uint32_t>(header.data());
  const auto length = base::load_le<std::uint32_t>(header.data() + 4);
  // The length comes from the peer, so it is bounded before it sizes the buffer. Exactly
  // MAX_ANSWER_BYTES is still accepted.
  if (length > MAX_ANSWER_BYTES) {
    return std::unexpected(fmt::format("Discord's answer of {} bytes is too large", length));
  }
  std::vector<std::uint8_t> payload(length);
  // The payload is read even when its content does not matter, or its bytes would be taken for the
  // next answer's header.
  VELMOR_TRY_STATUS(read_exact(fd, payload));
  std::string answer = base::utf8_lossy(payload);
  if (answer_opcode == OPCODE_CLOSE) return std::unexpected(peer_text(answer));
  // An error about the presence leaves the connection usable, so this returns success and the
  // caller keeps the socket.
  if (answer.find("\"evt\":\"ERROR\"") != std::string::npos) {
    log::logger("velmor::discord").warn("Discord did not take the presence: {}", peer_text(answer));
  }
  return {};
}

}  // namespace velmor::discord
