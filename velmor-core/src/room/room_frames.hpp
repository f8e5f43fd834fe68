// Framed room messages over a connected socket: a u32 little-endian body length, then the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/room/room_messages.hpp"

namespace velmor::core::room {

inline constexpr std::uint32_t MAX_FRAME_BODY = 65536;

struct FrameError {
  enum class Kind : std::uint8_t {
    system,     // the socket's own error (a time-out is EAGAIN's)
    ended,      // the peer closed before a whole frame arrived
    too_large,  // a length over MAX_FRAME_BODY; the body was left unread
    wire,       // the body did not decode
  };
  Kind kind = Kind::system;
  int system_error = 0;
  base::WireError wire{};

  [[nodiscard]] std::string text() const;
  friend bool operator==(const FrameError&, const FrameError&) = default;
};

[[nodiscard]] FrameError io_error_from_wire(base::WireError error);

[[nodiscard]] base::Status<FrameError> write_to_room(int fd, const ToRoom& message);
[[nodiscard]] base::Result<ToRoom, FrameError> read_to_room(int fd);
// As read_to_room, failing with EAGAIN's error once the deadline passes, however slowly the
// bytes come in.
[[nodiscard]] base::Result<ToRoom, FrameError> read_to_room_by(
    int fd, std::chrono::steady_clock::time_point deadline);
[[nodiscard]] base::Status<FrameError> write_from_room(int fd, const FromRoom& message);
[[nodiscard]] base::Result<FromRoom, FrameError> read_from_room(int fd);

// One frame around an encoded body, written whole; the length is not checked here.
[[nodiscard]] base::Status<FrameError> write_frame(int fd, const ByteList& body);
// As write_frame, failing with EAGAIN's error when the whole frame has not gone by the deadline.
[[nodiscard]] base::Status<FrameError> write_frame_by(
    int fd, const ByteList& body, std::chrono::steady_clock::time_point deadline);
// One frame's body, its length checked before any of it is read.
[[nodiscard]] base::Result<ByteList, FrameError> read_frame(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace velmor::core::room
