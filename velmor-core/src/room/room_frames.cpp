// Reading and writing whole room frames on a socket.
#include "velmor-core/src/room/room_frames.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::room {

// Moves whole frames over a socket and reports failures as a FrameError. A write encodes the
// message, puts the length before the body and repeats send until all is gone; a read takes the
// length, checks it, takes the body and decodes it. With a deadline, wait_ready polls before each
// transfer; without one, a blocking socket waits as long as its own time-outs allow. A failure
// inside a frame leaves the stream off a frame boundary, so the connection cannot carry another
// frame after it.
std::string FrameError::text() const {
  switch (kind) {
    case Kind::system:
      return std::strerror(system_error);
    case Kind::ended:
      return "the connection ended inside a message";
    case Kind::too_large:
      return "a message too large for a room";
    case Kind::wire:
      return std::string(base::wire_error_text(wire));
  }
  return {};
}

FrameError io_error_from_wire(base::WireError error) {
  return FrameError{.kind = FrameError::Kind::wire, .wire = error};
}

namespace {

using FrameDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Waits until the socket can be read (or written) or the deadline passes.
base::Status<FrameError> wait_ready(int fd, short events,
                                    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounded up, so 0.4 ms left counts as 1 ms; rounded down it would be 0 and give up before the
    // deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, events, 0};
    // Waits at most a second at a time, which also keeps a far deadline within poll's int. A slice
    // that ends with nothing ready goes round again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    // Also true when the peer hung up or the socket failed; the recv or send that follows then
    // reports it.
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) {
      return std::unexpected(FrameError{.kind = FrameError::Kind::system, .system_error = errno});
    }
  }
  // The same error a socket's own time-out gives, so callers meet one kind of time-out.
  return std::unexpected(FrameError{.kind = FrameError::Kind::system, .system_error = EAGAIN});
}

base::Status<FrameError> read_exactly(int fd, std::uint8_t* out, std::size_t size,
                                      FrameDeadline deadline) {
  std::size_t done = 0;
  // recv may return part of what was asked for, so this adds up the pieces. A size of 0, as for an
  // empty body, succeeds without touching the socket.
  while (done < size) {
    if (deadline) VELMOR_TRY_STATUS(wait_ready(fd, POLLIN, *deadline));
    const ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // Also the result when the peer closes between two frames, since the next length then gets
      // no bytes.
      return std::unexpected(FrameError{.kind = FrameError::Kind::ended});
    } else if (errno != EINTR) {
      return std::unexpected(FrameError{.kind = FrameError::Kind::system, .system_error = errno});
    }
  }
  return {};
}

}  // namespace

namespace {

base::Status<FrameError> write_frame_within(int fd, const ByteList& body, FrameDeadline deadline) {
  // Length and body share one buffer so that one send can carry both. A body of 3 bytes makes a
  // frame of 7: 03 00 00 00, then the body.
  ByteList frame(4 + body.size());
  base::store_le(frame.data(), static_cast<std::uint32_t>(body.size()));
  if (!body.empty()) std::memcpy(frame.data() + 4, body.data(), body.size());
  std::size_t done = 0;
  while (done < frame.size()) {
    if (deadline) VELMOR_TRY_STATUS(wait_ready(fd, POLLOUT, *deadline));
    // MSG_NOSIGNAL: a closed peer is an error here, never a SIGPIPE.
    const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
    // With a deadline the call must not block, or a slow peer could hold it past the deadline.
    // EAGAIN then leads back to wait_ready; without a deadline it is the socket's write time-out
    // and ends the write.
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, flags);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR && !(deadline && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      return std::unexpected(FrameError{.kind = FrameError::Kind::system, .system_error = errno});
    }
  }
  return {};
}

}  // namespace

base::Status<FrameError> write_frame(int fd, const ByteList& body) {
  return write_frame_within(fd, body, std::nullopt);
}

base::Status<FrameError> write_frame_by(int fd, const ByteList& body,
                                        std::chrono::steady_clock::time_point deadline) {
  return write_frame_within(fd, body, deadline);
}

// One deadline covers the length and the body together.
base::Result<ByteList, FrameError> read_frame(int fd, FrameDeadline deadline) {
  std::array<std::uint8_t, 4> length_bytes{};
  VELMOR_TRY_STATUS(read_exactly(fd, length_bytes.data(), length_bytes.size(), deadline));
  const auto length = base::load_le<std::uint32_t>(length_bytes.data());
  if (length > MAX_FRAME_BODY)
    return std::unexpected(FrameError{.kind = FrameError::Kind::too_large});
  // The check above bounds this allocation: a length of 65536 passes, 65537 is refused.
  ByteList body(length);
  VELMOR_TRY_STATUS(read_exactly(fd, body.data(), body.size(), deadline));
  return body;
}

base::Status<FrameError> write_to_room(int fd, const ToRoom& message) {
  return write_frame(fd, encode_to_room(message));
}

base::Status<FrameError> write_from_room(int fd, const FromRoom& message) {
  return write_frame(fd, encode_from_room(message));
}

namespace {

// A body that does not decode has still been read in full, so the stream stands at the start of
// the next frame.
base::Result<ToRoom, FrameError> read_to_room_within(int fd, FrameDeadline deadline) {
  VELMOR_TRY(const ByteList body, read_frame(fd, deadline));
  auto message = decode_to_room(body);
  if (!message) return std::unexpected(io_error_from_wire(message.error()));
  return std::move(*message);
}

}  // namespace

base::Result<ToRoom, FrameError> read_to_room(int fd) {
  return read_to_room_within(fd, std::nullopt);
}

base::Result<ToRoom, FrameError> read_to_room_by(int fd,
                                                 std::chrono::steady_clock::time_point deadline) {
  return read_to_room_within(fd, deadline);
}

// Takes no deadline: the wait is bounded by the socket's read time-out alone, which
// RoomClient::join sets for the answer and then removes.
base::Result<FromRoom, FrameError> read_from_room(int fd) {
  VELMOR_TRY(const ByteList body, read_frame(fd));
  auto message = decode_from_room(body);
  if (!message) return std::unexpected(io_error_from_wire(message.error()));
  return std::move(*message);
}

}  // namespace velmor::core::room
