// The client's local IPC: its Unix sockets, the connection to one whose peer is this user, and
// one exchange of a frame and its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::discord {

inline constexpr std::uint32_t OPCODE_HANDSHAKE = 0;
inline constexpr std::uint32_t OPCODE_FRAME = 1;
// In an answer: the client closes the connection.
inline constexpr std::uint32_t OPCODE_CLOSE = 2;
// Answers above this are refused unread.
inline constexpr std::uint32_t MAX_ANSWER_BYTES = 65536;
inline constexpr int IPC_SOCKET_COUNT = 10;

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// "<dir>/discord-ipc-0" to "-9", dir the first of XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP that
// is set and not empty, else "/tmp".
[[nodiscard]] std::vector<std::filesystem::path> ipc_socket_candidates(const EnvLookup& env);

// A connected stream socket, closed when dropped.
class IpcSocket {
 public:
  explicit IpcSocket(int fd) : fd_(fd) {}
  IpcSocket(IpcSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  IpcSocket& operator=(IpcSocket&& other) noexcept;
  IpcSocket(const IpcSocket&) = delete;
  IpcSocket& operator=(const IpcSocket&) = delete;
  ~IpcSocket();

  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects to the socket at `path`; its reads and writes (and the connect itself) give up after
// `timeout`. A peer that runs as another user than `expected_uid` is refused.
[[nodiscard]] base::Result<IpcSocket, std::string> connect_ipc_socket(
    const std::filesystem::path& path, std::uint32_t expected_uid,
    std::chrono::milliseconds timeout);

// Writes one frame (opcode, length, payload; little-endian) and reads the whole answer. An
// answer with opcode 2 is an error whose text is its payload; one holding "evt":"ERROR" is
// logged as a warning and counts as taken.
[[nodiscard]] base::Status<std::string> discord_ipc_exchange(int fd, std::uint32_t opcode,
                                                             std::string_view json);

}  // namespace velmor::discord
